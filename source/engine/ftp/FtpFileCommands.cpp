// The FTP connection's commands on remote files and folders: delete, remove a folder, make
// a folder with every missing parent, rename or move, change permissions. Each is one
// operation: the first call sends the first command, and every complete reply calls the
// same method again with empty arguments until the operation ends. After success the
// cached listings are brought in line with what the server did, so the file panes show
// the change without listing the folder again.

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "engine/ftp/FtpControlSocket.h"
#include "engine/ftp/FtpReplyClass.h"
#include "engine/ftp/FtpOperationData.h"
#include "engine/ftp/FtpText.h"
#include "engine/MainThread.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "core/PathText.h"

using pathtext::LowerAscii;

using ftpreply::IsPositive;

namespace {

constexpr const char* kUnit = "source/FtpControlSocket";

// Index of the entry called name (case-sensitive), or -1.
int FindEntry(const CDirectoryListing& listing, const std::string& name)
{
    // The scan stops at the first match; an empty listing falls straight through to -1.
    for (int i = 0; i < listing.m_nCount; ++i)
        if (listing.m_pEntries[i].m_Name == name)
            return i;
    return -1;
}

// Builds a new vector without the entry at index and gives it to SetEntries. The other entries
// keep their order, and an index outside the listing removes nothing.
void RemoveEntry(CDirectoryListing& listing, int index)
{
    std::vector<CDirectoryEntry> entries;
    entries.reserve(static_cast<size_t>(listing.m_nCount));
    // std::as_const picks the const access to m_pEntries, since the entries are just read here.
    for (int i = 0; i < listing.m_nCount; ++i)
        if (i != index)
            entries.push_back(std::as_const(listing.m_pEntries)[i]);
    listing.SetEntries(std::move(entries));
}

// Copies the present entries, puts the new one last whatever order they had, and sets the result.
// Nothing here looks for an entry of the same name.
void AppendEntry(CDirectoryListing& listing, const CDirectoryEntry& entry)
{
    std::vector<CDirectoryEntry> entries(listing.m_pEntries.get(), listing.m_pEntries.get() + listing.m_nCount);
    entries.push_back(entry);
    listing.SetEntries(std::move(entries));
}

// Makes an entry for a folder from its name alone. The size of -1 and the default date stand for
// facts that no reply has given.
CDirectoryEntry NewFolderEntry(const std::string& name)
{
    CDirectoryEntry entry;
    entry.m_Name = name;
    // m_LowerName is derived from m_Name, so the two are written together here and in both rename
    // paths.
    entry.m_LowerName = LowerAscii(name);
    entry.m_bDir = true;
    entry.m_nSize = -1;
    entry.m_Date = CEntryDate();
    entry.m_bUnsure = false;
    return entry;
}

} // namespace

// A non-empty fileName marks the first call, which sends DELE; an empty one means that the reply
// is in. Name and folder wait in a CFtpDeleteData in between, because the reply call brings
// neither.
void CFtpControlSocket::Delete(const std::string& fileName, const CRemotePath& path)
{
    LogMessageAt(kUnit, __LINE__, LOGTYPE_DEBUG_VERBOSE, "Delete(\"%s\", \"%s\")  OpMode=%d OpState=%d", fileName,
                 path.GetPath(), m_Operation.nOpMode, m_Operation.OpState);
    if (!fileName.empty()) {
        m_Operation.nOpMode = OPMODE_DELETE;
        const std::string target = path.FormatFilename(fileName);
        // A false result means that SendLine has already ended the operation, so no data may be
        // attached to it afterwards.
        if (!SendLine("DELE " + target))
            return;
        auto data = std::make_unique<CFtpDeleteData>();
        data->m_FileName = fileName;
        data->m_Path = path;
        m_Operation.pData = std::move(data);
        return;
    }

    auto* data = m_Operation.DataAs<CFtpDeleteData>();
    // A refused delete is a failure: the file is still there.
    if (!data || !IsPositive(GetReplyCode())) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    // data belongs to m_Operation, so it is used up before ResetOperation ends the operation.
    RemoveFromFolderListing(data->m_Path, data->m_FileName);
    ResetOperation(REPLY_OK);
}

// Works in two calls like Delete, but sends the full path of the folder. Parent path and name are
// stored apart, because the parent's listing and the cache are both searched by that pair.
void CFtpControlSocket::RemoveDir(const std::string& dirName, const CRemotePath& path)
{
    LogMessageAt(kUnit, __LINE__, LOGTYPE_DEBUG_VERBOSE, "RemoveDir(\"%s\", \"%s\")  OpMode=%d OpState=%d", dirName,
                 path.GetPath(), m_Operation.nOpMode, m_Operation.OpState);
    if (!dirName.empty()) {
        m_Operation.nOpMode = OPMODE_REMOVEDIR;
        CRemotePath fullPath = path;
        // AddSubdir extends fullPath in place; if the name cannot be joined, the operation ends
        // before anything is sent.
        if (!fullPath.AddSubdir(dirName)) {
            ShowStatus("Unable to concatenate path", LOGTYPE_ERROR);
            ResetOperation(REPLY_ERROR);
            return;
        }
        const std::string target = fullPath.GetPath();
        if (!SendLine("RMD " + target))
            return;
        auto data = std::make_unique<CFtpRemoveDirData>();
        data->m_DirName = dirName;
        data->m_Path = path;
        m_Operation.pData = std::move(data);
        return;
    }

    auto* data = m_Operation.DataAs<CFtpRemoveDirData>();
    if (!data || !IsPositive(GetReplyCode())) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    // The folder is known in two places: as an entry in its parent's listing, removed here, and
    // through a cached listing of its own, dropped in the block below.
    RemoveFromFolderListing(data->m_Path, data->m_DirName);
    {
        CListingCache& cache = m_ListingCache;
        // Lookup and removal happen under one lock, so no other holder of it can change the cache
        // between them.
        CListingCache::ScopedLock lock(cache);
        CDirectoryListing removed;
        if (cache.LookupSubdir(data->m_Path, data->m_DirName, m_CurrentServer, removed))
            cache.RemoveDir(removed.m_Path, m_CurrentServer);
    }
    ResetOperation(REPLY_OK);
}

// Goes up with CWD until a folder can be entered, then down again with MKD and CWD. For /a/b/c
// where just /a exists: CWD /a/b fails, CWD /a succeeds, then come MKD b, CWD /a/b and MKD c. The
// reply to the last MKD ends the operation.
void CFtpControlSocket::MakeDir(const CRemotePath& path)
{
    LogMessageAt(kUnit, __LINE__, LOGTYPE_DEBUG_VERBOSE, "MakeDir(\"%s\")  OpMode=%d OpState=%d", path.GetPath(),
                 m_Operation.nOpMode, m_Operation.OpState);
    // No argument tells the first call from a reply here, so the operation itself is asked.
    if (!m_Operation.HasStarted()) {
        m_Operation.nOpMode = OPMODE_MAKEDIR;
        const CRemotePath parent = path.GetParent();
        const std::string last = path.GetLastSegment();
        if (!SendLine("CWD " + parent.GetPath()))
            return;
        auto data = std::make_unique<CFtpMakeDirData>();
        data->m_Path = path;
        // m_CurrentPath is the folder being tried and m_Segments holds the names below it, the
        // next one in front. Joined, they give m_Path at every step of the walk.
        data->m_CurrentPath = parent;
        data->m_Segments.push_back(last);
        m_Operation.pData = std::move(data);
        m_Operation.SetState(MakeDirState::CwdAncestor);
        return;
    }

    auto* data = m_Operation.DataAs<CFtpMakeDirData>();
    if (!data) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    const int code = GetReplyCode();
    switch (m_Operation.StateAs<MakeDirState>()) {
    case MakeDirState::CwdAncestor:
        if (IsPositive(code)) {
            MakeNextFolder(*data);
            return;
        }
        // The topmost folder was refused as well, so there is nothing further up to try.
        if (!data->m_CurrentPath.HasParent()) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        // The last name has to be saved before the next line cuts it off the path.
        data->m_Segments.push_front(data->m_CurrentPath.GetLastSegment());
        data->m_CurrentPath = data->m_CurrentPath.GetParent();
        // The state stays CwdAncestor, so the next reply is judged the same way one level higher.
        SendLine("CWD " + data->m_CurrentPath.GetPath());
        return;
    case MakeDirState::CwdMade:
        if (!IsPositive(code)) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        MakeNextFolder(*data);
        return;
    case MakeDirState::Mkd: {
        // A folder that is already there counts as made, but it is recognised by this exact reply
        // text. With any other wording the step counts as not made.
        const bool made = IsPositive(code) || GetReplyLine() == "550 Directory already exists";
        if (made)
            AddMadeFolderToListing(data->m_CurrentPath);
        // While names are left, a refused MKD does not end the walk: the CWD below shows whether
        // the folder can be entered anyway.
        if (data->m_Segments.empty()) {
            // The folder asked for exists only when its own MKD succeeded.
            ResetOperation(made ? REPLY_OK : REPLY_ERROR);
            return;
        }
        if (SendLine("CWD " + data->m_CurrentPath.GetPath()))
            m_Operation.SetState(MakeDirState::CwdMade);
        return;
    }
    default:
        ResetOperation(REPLY_ERROR);
        return;
    }
}

// Enters the folder reached so far and makes the next missing one in it.
void CFtpControlSocket::MakeNextFolder(CFtpMakeDirData& data)
{
    // Both callers come here after a positive CWD, so m_CurrentPath is the server's working
    // folder. The MKD below depends on that, as it sends the bare name.
    m_pOwner->SetCurrentPath(data.m_CurrentPath);
    m_Operation.SetState(MakeDirState::CwdMade);
    // m_Segments must not be empty here. MakeDir starts with one name in it and comes back only
    // while names are left.
    const std::string name = data.m_Segments.front();
    data.m_CurrentPath.AddSubdir(name);
    data.m_Segments.pop_front();
    if (SendLine("MKD " + name))
        m_Operation.SetState(MakeDirState::Mkd);
}

// Adds the folder to its parent's listing and hands that on. A top folder has no parent and is
// skipped.
void CFtpControlSocket::AddMadeFolderToListing(const CRemotePath& folder)
{
    if (!folder.HasParent())
        return;
    const CRemotePath parent = folder.GetParent();
    const std::string name = folder.GetLastSegment();
    // Held from the search to HandOnListing, so that the listing handed on is still based on the
    // one that was found.
    CListingCache::ScopedLock lock(m_ListingCache);
    CDirectoryListing listing;
    bool keepTime = false;
    if (!FindFolderListing(parent, listing, keepTime)) {
        // Without a known listing of the parent a new one is started, which needs path and server
        // set and holds just this folder.
        listing = CDirectoryListing();
        listing.m_Path = parent;
        listing.m_Server = m_CurrentServer;
        keepTime = false;
    }
    // This can happen after the reply that the directory already exists; the listing is then left
    // as it is.
    if (FindEntry(listing, name) >= 0) {
        LogMessageAt(kUnit, __LINE__, LOGTYPE_DEBUG_WARNING, "Dir already exists in cache!");
    } else {
        AppendEntry(listing, NewFolderEntry(name));
        HandOnListing(listing, keepTime, false);
    }
}

// Serves both Delete and RemoveDir. If the folder has no known listing, or the name is not in it,
// nothing is changed or handed on.
void CFtpControlSocket::RemoveFromFolderListing(const CRemotePath& folder, const std::string& name)
{
    CListingCache::ScopedLock lock(m_ListingCache);
    CDirectoryListing listing;
    bool keepTime = false;
    if (FindFolderListing(folder, listing, keepTime)) {
        const int index = FindEntry(listing, name);
        if (index >= 0) {
            RemoveEntry(listing, index);
            HandOnListing(listing, keepTime, true);
        }
    }
}

// Sends RNFR, then RNTO once the first reply is positive. An empty newPath means a new name in the
// same folder; it is stored empty, so that the end can tell a rename from a move.
void CFtpControlSocket::Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
                               const CRemotePath& newPath)
{
    LogMessageAt(kUnit, __LINE__, LOGTYPE_DEBUG_VERBOSE, "Rename(\"%s\", \"%s\", \"%s\")  OpMode=%d OpState=%d",
                 oldName, newName, path.GetPath(), m_Operation.nOpMode, m_Operation.OpState);
    if (!oldName.empty()) {
        m_Operation.nOpMode = OPMODE_RENAME;
        const std::string from = path.FormatFilename(oldName);
        const std::string to = (newPath.IsEmpty() ? path : newPath).FormatFilename(newName);
        // RNTO goes out only after the reply to RNFR, so a target that cannot be sent would
        // otherwise show up with the rename half begun.
        if (!IsSingleCommandLine(to)) {
            // Refused before RNFR goes out: SendLine ends the operation with its error.
            SendLine("RNTO " + to);
            return;
        }
        if (!SendLine("RNFR " + from))
            return;
        auto data = std::make_unique<CFtpRenameData>();
        data->m_FromFileName = oldName;
        data->m_ToFileName = newName;
        data->m_FromPath = path;
        data->m_ToPath = newPath;
        m_Operation.pData = std::move(data);
        return;
    }

    auto* data = m_Operation.DataAs<CFtpRenameData>();
    // Checks the replies to both commands. A server accepts RNFR with 350, so IsPositive has to
    // include 3yz replies for RNTO to follow.
    if (!data || !IsPositive(GetReplyCode())) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    // The first call sets no state, so this branch relies on Rnfr being the state in which an
    // operation begins.
    if (m_Operation.IsIn(RenameState::Rnfr)) {
        m_Operation.SetState(RenameState::Rnto);
        const CRemotePath& target = data->m_ToPath.IsEmpty() ? data->m_FromPath : data->m_ToPath;
        SendLine("RNTO " + target.FormatFilename(data->m_ToFileName));
        return;
    }
    // Both commands have succeeded at this point, so the listings may follow the server.
    if (data->m_ToPath.IsEmpty())
        RenameInFolderListing(*data);
    else
        MoveBetweenFolderListings(*data);
    ResetOperation(REPLY_OK);
}

// Renames in the cache first, then in the listing found for the folder, which is handed on. If the
// old name is not in that listing, the second part does nothing.
void CFtpControlSocket::RenameInFolderListing(const CFtpRenameData& data)
{
    CListingCache& cache = m_ListingCache;
    CListingCache::ScopedLock lock(cache);
    cache.Rename(data.m_FromPath, data.m_FromFileName, data.m_ToFileName, m_CurrentServer);
    CDirectoryListing listing;
    bool keepTime = false;
    if (FindFolderListing(data.m_FromPath, listing, keepTime)) {
        const int index = FindEntry(listing, data.m_FromFileName);
        if (index >= 0) {
            // Just the two name fields change; size, date and the rest stay as they were listed.
            listing.m_pEntries[index].m_Name = data.m_ToFileName;
            listing.m_pEntries[index].m_LowerName = LowerAscii(data.m_ToFileName);
            HandOnListing(listing, keepTime, false);
        }
    }
}

// Takes the entry out of the source listing and adds it to the target's under its new name, with
// its other fields kept. If the source listing or the entry is not found, there is nothing to
// carry over and the target listing stays untouched.
void CFtpControlSocket::MoveBetweenFolderListings(const CFtpRenameData& data)
{
    CListingCache& cache = m_ListingCache;
    CListingCache::ScopedLock lock(cache);
    CDirectoryListing source;
    bool keepSourceTime = false;
    if (FindFolderListing(data.m_FromPath, source, keepSourceTime)) {
        const int index = FindEntry(source, data.m_FromFileName);
        if (index >= 0) {
            // Copied before RemoveEntry replaces the entries it comes from.
            CDirectoryEntry moved = std::as_const(source.m_pEntries)[index];
            RemoveEntry(source, index);
            // Stored before the cache is changed further, so that the lookup below reads the
            // source folder without the moved entry.
            cache.Store(source, keepSourceTime);
            CDirectoryListing movedFolder;
            // A hit means that the moved entry is a folder with a cached listing under its old
            // path, which no longer exists on the server.
            if (cache.LookupSubdir(data.m_FromPath, data.m_FromFileName, m_CurrentServer, movedFolder)) {
                cache.RemoveDir(movedFolder.m_Path, m_CurrentServer);
                CDirectoryListing reread;
                // RemoveDir works on the cache and not on the local copy, so the source is read
                // again before it is handed on.
                if (cache.Lookup(data.m_FromPath, m_CurrentServer, reread)) {
                    source = std::move(reread);
                    keepSourceTime = true;
                }
            }
            HandOnListing(source, keepSourceTime, false);

            CDirectoryListing target;
            bool keepTargetTime = false;
            // A target folder without a known listing is left alone; unlike
            // AddMadeFolderToListing, no new listing is started.
            if (FindFolderListing(data.m_ToPath, target, keepTargetTime)) {
                moved.m_Name = data.m_ToFileName;
                moved.m_LowerName = LowerAscii(data.m_ToFileName);
                AppendEntry(target, moved);
                HandOnListing(target, keepTargetTime, false);
            }
        }
    }
}

// Sends the command and nothing more: no operation data is stored and no listing is changed here.
void CFtpControlSocket::Chmod(const std::string& fileName, const CRemotePath& path, int nValue)
{
    m_Operation.nOpMode = OPMODE_CHMOD;
    const std::string target = path.FormatFilename(fileName);
    char permission[16];
    // The decimal digits of nValue are sent as the mode, so 755 gives "755" and 44 gives "044".
    // Sixteen bytes are enough for any 32-bit int.
    std::snprintf(permission, sizeof permission, "%03d", nValue);
    SendLine(std::string("SITE CHMOD ") + permission + " " + target);
}
