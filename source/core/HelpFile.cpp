/*
 * Picks the help document by testing candidate paths in order of preference, and builds the topic
 * names of the options pages.
 */
#include "core/HelpFile.h"

#include "core/OptionTable.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"

#include <sys/stat.h>

namespace {

// stat follows symbolic links, so a link to a regular file counts, while a folder of that name
// does not.
bool IsFile(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

std::string ProgramHelpFile()
{
    const std::string program = CProgramDir::Get();
    const bool french = CSettingsStore::GetText(OPTION_LANGUAGE) == "Français";
    // Beside the program (a build tree), else in the installation's data folder.
    for (const std::string& folder : {program + "help/", platform::ProgramDataFolder(program) + "help/"}) {
        // The folder outranks the language: an English file beside the program wins over a French
        // one in the data folder.
        if (french && IsFile(folder + "MorovantaFrench.html"))
            return folder + "MorovantaFrench.html";
        if (IsFile(folder + "Morovanta.html"))
            return folder + "Morovanta.html";
    }
    return program + "help/Morovanta.html";
}

std::string OptionsPageHelpTopic(unsigned int pageTitleId) { return "options-" + std::to_string(pageTitleId); }
