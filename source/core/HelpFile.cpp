#include "core/HelpFile.h"

#include "core/OptionTable.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"

#include <sys/stat.h>

std::string ProgramHelpFile()
{
    const std::string folder = CProgramDir::Get();
    const std::string french = folder + "MorovantaFrench.chm";
    struct stat status {};
    const bool frenchThere = ::stat(french.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    return CSettingsStore::GetText(OPTION_LANGUAGE) == "Français" && frenchThere ? french : folder + "Morovanta.chm";
}
