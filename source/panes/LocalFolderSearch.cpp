/*
 * Reads local folders and the mount table into plain records. CLocalFolderSearch walks an open
 * folder and has ReadLocalEntry fill in the details of each name, which ends by making the sort
 * key. LocalMounts lists the home folder first, then the mounted file systems without duplicates.
 */
#include "panes/LocalFolderSearch.h"

#include <QCollator>
#include <QDir>
#include <QString>

#include <cstdio>
#include <cstring>
#include <mntent.h>
#include <set>
#include <sys/stat.h>
#include <vector>

void CLocalFileEntry::MakeSortKey()
{
    // Case-insensitive order by the user's locale: the case-folded name through the C
    // library's collation, so a sort compares plain bytes.
    const std::string folded = QString::fromUtf8(m_Name).toCaseFolded().toStdString();
    // The first call just measures: strxfrm returns the length without the closing zero, hence one
    // byte more for the second call and the resize afterwards.
    const size_t length = std::strxfrm(nullptr, folded.c_str(), 0);
    m_SortKey.assign(length + 1, '\0');
    std::strxfrm(m_SortKey.data(), folded.c_str(), length + 1);
    m_SortKey.resize(length);
}

bool ReadLocalEntry(const std::string& folder, const std::string& name, CLocalFileEntry& entry)
{
    // Joined without a separator, so the folder must end with "/".
    const std::string path = folder + name;
    struct stat status {};
    // stat follows links. It fails on a dangling one, and lstat then describes the link itself,
    // which is no folder and so appears as a file.
    if (::stat(path.c_str(), &status) != 0 && ::lstat(path.c_str(), &status) != 0)
        return false;
    entry.m_Name = name;
    entry.m_bDir = S_ISDIR(status.st_mode);
    entry.m_nSize = entry.m_bDir ? -1 : static_cast<int64_t>(status.st_size);
    entry.m_Time = status.st_mtime;
    struct tm local {};
    // A time that cannot be turned into a calendar date counts as no time.
    entry.m_bHasTime = ::localtime_r(&entry.m_Time, &local) != nullptr;
    entry.m_bExecutable = S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
    entry.MakeSortKey();
    return true;
}

CLocalFolderSearch::CLocalFolderSearch(const std::string& folder) : m_Folder(folder), m_pDir(::opendir(folder.c_str()))
{}

CLocalFolderSearch::~CLocalFolderSearch()
{
    if (m_pDir)
        ::closedir(m_pDir);
}

bool CLocalFolderSearch::Next(CLocalFileEntry& entry)
{
    while (m_pDir) {
        const dirent* found = ::readdir(m_pDir);
        if (!found)
            return false;
        const std::string name = found->d_name;
        if (name == "." || name == "..")
            continue;
        // An entry deleted since the folder was read is passed over, and the search goes on.
        if (ReadLocalEntry(m_Folder, name, entry))
            return true;
    }
    return false;
}

std::string LocalHomeFolder()
{
    std::string home = QDir::homePath().toStdString();
    if (home.empty() || home.back() != '/')
        home += '/';
    return home;
}

namespace {

// File systems that hold no user files.
bool IsPseudoFileSystem(const std::string& type, const std::string& dir)
{
    static const std::set<std::string> pseudo = {
        "proc",        "sysfs",      "devtmpfs", "devpts",   "cgroup",    "cgroup2",   "securityfs", "pstore",
        "debugfs",     "tracefs",    "configfs", "fusectl",  "mqueue",    "hugetlbfs", "bpf",        "autofs",
        "binfmt_misc", "rpc_pipefs", "nsfs",     "efivarfs", "selinuxfs", "ramfs",     "overlay"};
    // The root stays in the list even on such a type, as with an overlay root in a container.
    if (pseudo.count(type))
        return dir != "/";
    return dir.rfind("/proc", 0) == 0 || dir.rfind("/sys", 0) == 0 || dir.rfind("/dev", 0) == 0 ||
           dir.rfind("/run", 0) == 0;
}

} // namespace

std::vector<CLocalMount> LocalMounts()
{
    std::vector<CLocalMount> mounts;
    const std::string home = LocalHomeFolder();
    mounts.push_back({home, QDir::home().dirName().toStdString()});
    // Holds paths with their trailing "/", so a home folder that is itself a mount point, or a
    // place mounted over twice, appears once.
    std::set<std::string> seen = {home};
    if (FILE* table = ::setmntent("/proc/self/mounts", "r")) {
        mntent entry{};
        char buffer[4096];
        while (::getmntent_r(table, &entry, buffer, sizeof buffer)) {
            // The strings in entry point into buffer, which the next call overwrites, so they are
            // copied.
            const std::string dir = entry.mnt_dir;
            if (IsPseudoFileSystem(entry.mnt_type, dir))
                continue;
            const std::string path = dir == "/" ? dir : dir + "/";
            if (seen.insert(path).second)
                mounts.push_back({path, dir});
        }
        ::endmntent(table);
    }
    // Covers a mount table that could not be opened or names no root.
    if (seen.insert("/").second)
        mounts.push_back({"/", "/"});
    return mounts;
}
