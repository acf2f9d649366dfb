/*
 * Opens a downloaded regular file through a replaceable launcher or, when none is set, through the
 * desktop. A file that would run is first put to the user in a Yes/No box, and any answer but Yes
 * ends the call with false.
 */
#include "queue/DownloadedFileOpener.h"

#include "platform/UserInterfaceHooks.h"
#include "StringTable.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

namespace {

CDownloadedFileOpener::Launcher& CurrentLauncher()
{
    static CDownloadedFileOpener::Launcher launcher;
    return launcher;
}

bool EndsWithDesktop(const std::string& path)
{
    static const std::string kSuffix = ".desktop";
    if (path.size() < kSuffix.size())
        return false;
    // Compares from the end and lowers only the path's letters, so "Game.DESKTOP" matches too. The
    // length check above keeps the reverse walk inside the path.
    return std::equal(kSuffix.rbegin(), kSuffix.rend(), path.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

} // namespace

bool CDownloadedFileOpener::WouldRun(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || EndsWithDesktop(path);
}

bool CDownloadedFileOpener::Open(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (WouldRun(path)) {
        std::string question = resources::LoadString(resources::text::kQueueRunProgramQuestion);
        const size_t at = question.find("%s");
        // Only the first %s is replaced by the path; a text without it is shown as it stands.
        if (at != std::string::npos)
            question.replace(at, 2, path);
        if (platform::ShowMessageBox(question, platform::MB_YESNO | platform::MB_ICONWARNING) != platform::IDYES)
            return false;
    }
    if (const Launcher& launcher = CurrentLauncher())
        return launcher(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void CDownloadedFileOpener::SetLauncher(Launcher launcher) { CurrentLauncher() = std::move(launcher); }
