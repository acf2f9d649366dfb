#include "panes/LocalDelete.h"

#include "platform/Trash.h"
#include "platform/UserInterfaceHooks.h"
#include "ResourceText.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace localdelete {

bool DeleteEntry(const std::string& path, bool forGood, std::string& reason)
{
    if (!forGood) {
        if (platform::MoveToTrash(path))
            return true;
        reason = std::strerror(errno);
        return false;
    }
    // remove_all reports no error for an entry that is already gone: say so instead of
    // letting it pass as deleted.
    std::error_code error;
    const std::uintmax_t removed = std::filesystem::remove_all(std::filesystem::path(path), error);
    if (!error && removed > 0)
        return true;
    reason = error ? error.message() : std::strerror(ENOENT);
    return false;
}

void CFailures::Show() const
{
    if (m_Lines.empty())
        return;
    std::string text = resources::LoadString(resources::text::kCouldNotDelete);
    for (const std::string& line : m_Lines)
        text += '\n' + line;
    platform::ShowMessageBox(text, platform::MB_OK | platform::MB_ICONERROR);
}

} // namespace localdelete
