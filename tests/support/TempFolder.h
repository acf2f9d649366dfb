#pragma once

#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes. Made with mode 0755 so that a server running as another account can
// reach the sub-folders it is given.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "morovanta-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    bool ok() const { return !path_.empty(); }
    // path() + "/" + relative
    std::string Sub(const std::string& relative) const;

private:
    std::string path_;
};

} // namespace testsupport
