#pragma once

#include "PeerProcess.h"

#include <string>
#include <vector>

namespace desktoptest {

// A private X display for the desktop tests: Xvfb on a display number it picks free itself,
// with openbox managing its windows. Both processes are this object's own and end with it.
class XDisplay {
public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // False with Why() set when Xvfb or openbox cannot start; `folder` takes their logs.
    bool Start(const std::string& folder);
    void Stop();
    // ":N", for DISPLAY.
    const std::string& Name() const { return name_; }
    const std::string& Why() const { return why_; }

private:
    testsupport::PeerProcess server_;
    testsupport::PeerProcess windowManager_;
    std::string name_;
    std::string why_;
};

// Runs xdotool on the test display with these arguments; true when it exited with 0.
bool XdoTool(const std::vector<std::string>& arguments, std::string* output = nullptr);

} // namespace desktoptest
