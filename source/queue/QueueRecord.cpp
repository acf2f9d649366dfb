/*
 * Turns a file chosen for transfer into a queue record and lists the files of a local folder for
 * upload. BuildQueueRecord settles the local file first, then the remote folder and transfer mode,
 * and lets the context's callback add what the listing knows before it applies the disk size and
 * the account. WalkUploadFolder reports subfolders in the counted form that a request's subfolder
 * can carry to the remote path. Nothing here keeps state between calls.
 */
#include "queue/QueueRecord.h"

#include "core/FileStatus.h"
#include "core/PathHelpers.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// Entries must be in upper case, since only the file name is converted, and text after the last
// ';' is not read. With "TXT;HTML;", "readme.txt" ends in ".TXT" and is ASCII, while "a.txt.gz" is
// binary.
int QueueTransferModeFor(const std::string& fileName, int transferType, const std::string& asciiFiles,
                         bool dotEntryCounts)
{
    if (transferType != 0)
        return transferType;
    std::string upper = fileName;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const bool hasDot = upper.find('.') != std::string::npos;
    size_t start = 0;
    for (size_t end = asciiFiles.find(';'); end != std::string::npos;
         start = end + 1, end = asciiFiles.find(';', start)) {
        const std::string entry = asciiFiles.substr(start, end - start);
        // A name without a dot can match only the entry ".", and only when the caller lets it
        // count.
        if (!hasDot) {
            if (dotEntryCounts && entry == ".")
                return TRANSFERMODE_ASCII;
            continue;
        }
        const std::string tail = "." + entry;
        if (upper.size() >= tail.size() && upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0)
            return TRANSFERMODE_ASCII;
    }
    return TRANSFERMODE_BINARY;
}

// Each piece is preceded by its length, so names with spaces stay readable: "my docs/img/" gives
// "7 my docs 3 img". Empty pieces from doubled or trailing slashes are skipped.
std::string QueueSubfolderList(const std::string& relativeFolder)
{
    std::string list;
    size_t start = 0;
    while (start <= relativeFolder.size()) {
        size_t end = relativeFolder.find('/', start);
        if (end == std::string::npos)
            end = relativeFolder.size();
        const std::string piece = relativeFolder.substr(start, end - start);
        if (!piece.empty())
            list += (list.empty() ? "" : " ") + std::to_string(piece.size()) + " " + piece;
        start = end + 1;
    }
    return list;
}

std::string QueueLocalNameOf(const std::string& remoteName)
{
    if (remoteName == "." || remoteName == "..")
        return "_";
    std::string name = remoteName;
    for (char& c : name)
        if (std::string_view("/:*?<>|").find(c) != std::string_view::npos || c == '\0')
            c = '_';
    return name;
}

namespace {

std::string WithoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string LocalFileOf(const CQueueRecordContext& context, const CQueueRecordRequest& request, const std::string& name)
{
    // A file to be opened goes to the temp folder whatever local folder was requested. An upload
    // with an open mode gets an empty name, which makes BuildQueueRecord return false.
    if (request.openMode != 0) {
        if (!request.download)
            return {};
        std::string temp = context.tempFolder.empty() ? "/tmp/" : context.tempFolder;
        if (temp.back() != '/')
            temp += '/';
        return temp + name;
    }
    const std::string folder = WithoutTrailingSlashes(request.localFolder);
    if (!folder.empty())
        return folder == "/" ? "/" + name : folder + "/" + name;
    // Only this fallback adds the subfolder; a given local folder is taken as complete.
    const std::string base = !context.dropTarget.empty() ? context.dropTarget : context.localFolder;
    return JoinPath(JoinPath(base, request.subfolder), name);
}

} // namespace

bool BuildQueueRecord(const CQueueRecordContext& context, const CQueueRecordRequest& request,
                      CTransferFileInfo& transfer)
{
    // A download never writes outside its folder, whatever the server called the file.
    const std::string localName = request.download ? QueueLocalNameOf(request.fileName) : request.fileName;
    transfer.m_LocalFile = LocalFileOf(context, request, localName);
    transfer.m_RemoteFile = request.fileName;
    if (!request.remotePath.IsEmpty()) {
        transfer.m_RemotePath = request.remotePath;
    } else {
        CRemotePath folder;
        // A drop target that does not parse as a stored remote path leaves the remote pane's
        // folder as the start.
        if (context.dropTarget.empty() || !folder.Deserialize(context.dropTarget))
            folder = context.remoteFolder;
        folder.AddSerializedSubdirs(request.subfolder);
        transfer.m_RemotePath = folder;
    }
    transfer.m_bDownload = request.download ? 1 : 0;
    transfer.m_nTransferMode = QueueTransferModeFor(request.fileName, context.transferType, context.asciiFiles);
    // The callback runs once names and paths are set, so it can look the file up by them. On false
    // the transfer is left partly filled.
    if (transfer.m_LocalFile.empty() || !context.fillFromListing || !context.fillFromListing(transfer))
        return false;
    if (!request.download) {
        std::int64_t size = 0;
        if (!GetFileLength64(transfer.m_LocalFile, size))
            return false;
        transfer.m_nSize = size;
    }
    // Must follow the callback, which copies the listing's server and would overwrite this
    // account.
    if (!request.user.empty()) {
        transfer.m_Server.m_User = request.user;
        transfer.m_Server.m_Pass = request.password;
    }
    return true;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

void Walk(const std::string& folder, const std::string& subfolder, std::set<std::pair<dev_t, ino_t>>& visited,
          const std::function<void(const std::string&, const std::string&, const std::string&)>& onFile,
          const std::function<void(const std::string&)>& onEmptyFolder)
{
    // stat follows links, so a linked folder shows its target's device and inode and the insert
    // fails on a second meeting. Such a folder is not reported as empty either.
    struct stat own {};
    if (::stat(folder.c_str(), &own) != 0 || !visited.insert({own.st_dev, own.st_ino}).second)
        return; // gone, or met before through a link: a loop
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return;
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    bool any = false;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Set before the entry is examined, so a folder holding only a dangling link or a socket
        // does not count as empty.
        any = true;
        struct stat info {};
        if (::stat((base + name).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            Walk(base + name, subfolder + name + "/", visited, onFile, onEmptyFolder);
        else if (S_ISREG(info.st_mode))
            onFile(base, name, QueueSubfolderList(subfolder));
    }
    if (!any)
        onEmptyFolder(QueueSubfolderList(subfolder));
}

} // namespace

void WalkUploadFolder(const std::string& folder, const std::string& subfolder,
                      const std::function<void(const std::string&, const std::string&, const std::string&)>& onFile,
                      const std::function<void(const std::string&)>& onEmptyFolder)
{
    std::set<std::pair<dev_t, ino_t>> visited;
    Walk(folder, subfolder, visited, onFile, onEmptyFolder);
}
