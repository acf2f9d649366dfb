/*
 * Makes a uniquely named folder on construction and removes its tree on destruction; path_ stays
 * empty if creation fails, which the destructor takes as nothing to remove.
 */
#include "TempFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace testsupport {
namespace {

// Servers leave folders they lock themselves into without read or write rights (mode 0111);
// the owner gives them back before removing.
void MakeRemovable(const std::filesystem::path& folder)
{
    std::error_code ignored;
    // The folder's own rights come first, since without them its entries cannot be listed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        // is_directory follows links, so the second test keeps the walk from changing rights
        // outside the tree.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            MakeRemovable(entry.path());
        }
    }
}

} // namespace

TempFolder::TempFolder(const std::string& prefix)
{
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / (prefix + "-XXXXXX")).string();
    if (error) {
        pattern = "/tmp/" + prefix + "-XXXXXX";
    }
    // mkdtemp replaces the XXXXXX in place and so needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
        chmod(path_.c_str(), 0755);
    }
}

TempFolder::~TempFolder()
{
    if (!path_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (error) {
            MakeRemovable(path_);
            std::filesystem::remove_all(path_, error);
        }
    }
}

std::string TempFolder::Sub(const std::string& relative) const { return path_ + "/" + relative; }

} // namespace testsupport
