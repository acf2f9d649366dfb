// Delete, remove folder, rename or move, make folder with its parents, and permissions;
// each success but the permission change brings the cached listings up to date.
#include "core/LogLine.h"
#include "core/PathText.h"
#include "engine/MainThread.h"
#include "engine/sftp/SftpControlSocket.h"
#include "engine/sftp/SftpOperationData.h"

#include <vector>

namespace {

// Works on a copy, so erasing or adding entries does not affect the listing until SetEntries puts
// the result back. An empty listing gives an empty vector.
std::vector<CDirectoryEntry> EntriesOf(const CDirectoryListing& listing)
{
    return std::vector<CDirectoryEntry>(listing.m_pEntries.get(), listing.m_pEntries.get() + listing.m_nCount);
}

// Compares names exactly, with case, and returns the first match or -1.
int IndexOf(const CDirectoryListing& listing, const std::string& name)
{
    for (int i = 0; i < listing.m_nCount; ++i) {
        if (listing.m_pEntries[i].m_Name == name)
            return i;
    }
    return -1;
}

} // namespace

// Called twice for one deletion: with a name to send the command, then by HandleServerReply with
// an empty name to finish it. The name and folder are kept in pData in between, as the answer does
// not repeat them.
void CSftpControlSocket::Delete(const std::string& fileName, const CRemotePath& path)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "Delete(\"%s\", \"%s\")", fileName, path.GetPath());
    if (!fileName.empty()) {
        m_Operation.nOpMode = OPMODE_DELETE;
        if (!SendTextToHelper(sftpwire::ENGINE_DELE, path.FormatFilename(fileName))) {
            DoClose();
            return;
        }
        // Storing the data after sending is early enough: the answer arrives as a message on this
        // same thread and cannot be handled before this call returns.
        auto data = std::make_unique<CSftpDeleteData>();
        data->m_FileName = fileName;
        data->m_Path = path;
        m_Operation.pData = std::move(data);
        return;
    }
    auto* data = dynamic_cast<CSftpDeleteData*>(m_Operation.pData.get());
    // A refused deletion leaves the cached listing alone, since the file is still there.
    if (data == nullptr || m_bReplyError) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    RemoveFromFolderListing(data->m_Path, data->m_FileName);
    ResetOperation(REPLY_OK);
}

// Takes one entry out of the folder's listing and hands the result on. A folder that is not cached
// or a name it does not contain changes nothing. The lock spans finding and handing on, so no
// other change to the cache can fall between them.
void CSftpControlSocket::RemoveFromFolderListing(const CRemotePath& folder, const std::string& name)
{
    CListingCache::ScopedLock lock(m_ListingCache);
    CDirectoryListing listing;
    bool keepTime = false;
    if (FindFolderListing(folder, listing, keepTime)) {
        const int index = IndexOf(listing, name);
        if (index >= 0) {
            std::vector<CDirectoryEntry> entries = EntriesOf(listing);
            entries.erase(entries.begin() + index);
            listing.SetEntries(std::move(entries));
            HandOnListing(listing, keepTime, true);
        }
    }
}

// Runs in two calls like Delete: a name sends the command, an empty one handles the answer.
void CSftpControlSocket::RemoveDir(const std::string& dirName, const CRemotePath& path)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "RemoveDir(\"%s\", \"%s\")", dirName, path.GetPath());
    if (!dirName.empty()) {
        m_Operation.nOpMode = OPMODE_REMOVEDIR;
        if (!SendTextToHelper(sftpwire::ENGINE_RMD, path.FormatFilename(dirName))) {
            DoClose();
            return;
        }
        auto data = std::make_unique<CSftpRemoveDirData>();
        data->m_DirName = dirName;
        data->m_Path = path;
        m_Operation.pData = std::move(data);
        return;
    }
    auto* data = dynamic_cast<CSftpRemoveDirData*>(m_Operation.pData.get());
    if (data == nullptr || m_bReplyError) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    {
        // RemoveFromFolderListing takes the same lock again, so this relies on one thread being
        // able to hold it twice. The outer lock makes both changes one step for other users of the
        // cache.
        CListingCache::ScopedLock lock(m_ListingCache);
        RemoveFromFolderListing(data->m_Path, data->m_DirName);
        CDirectoryListing removed;
        // Besides its entry in the parent, the removed folder may have a cached listing of its
        // own, which would otherwise still be served for a folder that is gone.
        if (m_ListingCache.LookupSubdir(data->m_Path, data->m_DirName, m_Server, removed))
            m_ListingCache.RemoveDir(removed.m_Path, m_Server);
    }
    ResetOperation(REPLY_OK);
}

void CSftpControlSocket::Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
                                const CRemotePath& newPath)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE,
                 "Rename(\"%s\", \"%s\", \"%s\", \"%s\")  OpMode=%d OpState=%d", oldName, newName, path.GetPath(),
                 newPath.IsEmpty() ? std::string() : newPath.GetPath(), m_Operation.nOpMode, m_Operation.OpState);
    if (!oldName.empty()) {
        m_Operation.nOpMode = OPMODE_RENAME;
        // An empty newPath means a rename within the same folder. "a" to "b" in /x sends /x/a and
        // /x/b; with newPath /y the second becomes /y/b.
        const CRemotePath& target = newPath.IsEmpty() ? path : newPath;
        sftpwire::FieldWriter message;
        message.Text(path.FormatFilename(oldName)).Text(target.FormatFilename(newName));
        if (!message.Fits() || !SendToHelper(sftpwire::ENGINE_RENAME, message.Data())) {
            DoClose();
            return;
        }
        auto data = std::make_unique<CSftpRenameData>();
        data->m_OldName = oldName;
        data->m_NewName = newName;
        data->m_Path = path;
        // Stored as given, even when empty, because OnRenameAnswer tells a rename from a move by
        // it.
        data->m_NewPath = newPath;
        m_Operation.pData = std::move(data);
        return;
    }
    // This check of the type is what allows the unchecked cast in OnRenameAnswer.
    if (dynamic_cast<CSftpRenameData*>(m_Operation.pData.get()) == nullptr || m_bReplyError) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    OnRenameAnswer();
    ResetOperation(REPLY_OK);
}

// Brings the cache in line after a rename or move. In place, the entry only changes its name. In a
// move it leaves the old folder's listing, a moved folder's own listing is dropped, and the entry
// is added to the new folder's listing if that is cached.
void CSftpControlSocket::OnRenameAnswer()
{
    const auto& data = static_cast<const CSftpRenameData&>(*m_Operation.pData);
    const bool inPlace = data.m_NewPath.IsEmpty();
    CListingCache::ScopedLock lock(m_ListingCache);
    if (inPlace)
        m_ListingCache.Rename(data.m_Path, data.m_OldName, data.m_NewName, m_Server);
    CDirectoryListing listing;
    bool keepTime = false;
    // The index is -1 both for a folder that is not cached and for a name it lacks. Neither
    // listing is edited then, as there is no entry to take the details from.
    const int index = FindFolderListing(data.m_Path, listing, keepTime) ? IndexOf(listing, data.m_OldName) : -1;
    if (index >= 0 && inPlace) {
        listing.m_pEntries[index].m_Name = data.m_NewName;
        // The lower-case name is stored separately and has to follow each change of the name.
        listing.m_pEntries[index].m_LowerName = pathtext::LowerAscii(data.m_NewName);
        HandOnListing(listing, keepTime);
    } else if (index >= 0) {
        // Copied before it is erased, so that its other details can go into the new folder's
        // listing.
        CDirectoryEntry moved = listing.m_pEntries[index];
        std::vector<CDirectoryEntry> entries = EntriesOf(listing);
        entries.erase(entries.begin() + index);
        listing.SetEntries(std::move(entries));
        m_ListingCache.Store(listing, keepTime);
        CDirectoryListing movedFolder;
        // A cached listing of the moved folder belongs to its old path. After dropping it the
        // parent is read from the cache again, so that what is handed on matches what the cache
        // now holds.
        if (m_ListingCache.LookupSubdir(data.m_Path, data.m_OldName, m_Server, movedFolder)) {
            m_ListingCache.RemoveDir(movedFolder.m_Path, m_Server);
            CDirectoryListing again;
            if (m_ListingCache.Lookup(data.m_Path, m_Server, again))
                listing = std::move(again);
        }
        HandOnListing(listing, keepTime);
        CDirectoryListing target;
        bool targetKeepTime = false;
        if (FindFolderListing(data.m_NewPath, target, targetKeepTime)) {
            std::vector<CDirectoryEntry> targetEntries = EntriesOf(target);
            moved.m_Name = data.m_NewName;
            moved.m_LowerName = pathtext::LowerAscii(data.m_NewName);
            targetEntries.push_back(std::move(moved));
            target.SetEntries(std::move(targetEntries));
            HandOnListing(target, targetKeepTime);
        }
    }
}

// Looks upwards for a folder that exists, then makes the missing ones downwards. For /a/b/c with
// only /a present: changing to /a/b fails, changing to /a works, then b is made, /a/b is entered
// and c is made. m_Segments holds the names still to make, first one in front, and m_CurrentPath
// the folder last asked for.
void CSftpControlSocket::MakeDir(const CRemotePath& path)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "MakeDir(\"%s\")",
                 path.IsEmpty() ? std::string() : path.GetPath());
    // The state, not an empty argument, tells the first call from the continuing ones.
    if (!m_Operation.HasStarted()) {
        m_Operation.nOpMode = OPMODE_MAKEDIR;
        const CRemotePath parent = path.GetParent();
        if (!SendTextToHelper(sftpwire::ENGINE_CD, parent.GetPath())) {
            DoClose();
            return;
        }
        auto data = std::make_unique<CSftpMakeDirData>();
        data->m_Path = path;
        data->m_CurrentPath = parent;
        data->m_Segments.push_back(path.GetLastSegment());
        m_Operation.pData = std::move(data);
        m_Operation.SetState(SftpMakeDirState::AwaitCdAncestor);
        return;
    }
    auto* data = dynamic_cast<CSftpMakeDirData*>(m_Operation.pData.get());
    if (data == nullptr) {
        ResetOperation(REPLY_ERROR);
        return;
    }
    bool sent = true;
    switch (m_Operation.StateAs<SftpMakeDirState>()) {
    case SftpMakeDirState::AwaitCdAncestor:
        if (m_bReplyError) {
            // At the top there is no parent left to try, so the operation fails.
            if (!data->m_CurrentPath.HasParent()) {
                ResetOperation(REPLY_ERROR);
                return;
            }
            // The folder that could not be entered must be made before those already queued, so it
            // goes to the front. The state stays AwaitCdAncestor for the next try.
            data->m_Segments.push_front(data->m_CurrentPath.GetLastSegment());
            data->m_CurrentPath = data->m_CurrentPath.GetParent();
            sent = SendTextToHelper(sftpwire::ENGINE_CD, data->m_CurrentPath.GetPath());
            break;
        }
        SendMakeDirStep();
        return;
    case SftpMakeDirState::AwaitCdMade:
        if (m_bReplyError) {
            ResetOperation(REPLY_ERROR);
            return;
        }
        SendMakeDirStep();
        return;
    case SftpMakeDirState::AwaitMkd:
        // A refusal is not final while names remain, as the folder may already exist: the change
        // into it that follows decides.
        if (!m_bReplyError)
            AddMadeFolderToCache(data->m_CurrentPath);
        if (data->m_Segments.empty()) {
            // Every folder of the chain was asked for; a refused last one is a failure.
            ResetOperation(m_bReplyError ? REPLY_ERROR : REPLY_OK);
            return;
        }
        m_Operation.SetState(SftpMakeDirState::AwaitCdMade);
        sent = SendTextToHelper(sftpwire::ENGINE_CD, data->m_CurrentPath.GetPath());
        break;
    default:
        ResetOperation(REPLY_ERROR);
        return;
    }
    if (!sent)
        DoClose();
}

// The helper must be in m_CurrentPath, since only the bare name is sent, and m_Segments must not
// be empty. The path is extended before the answer comes, so AwaitMkd finds the folder just asked
// for in it.
void CSftpControlSocket::SendMakeDirStep()
{
    auto& data = static_cast<CSftpMakeDirData&>(*m_Operation.pData);
    m_pOwner->SetCurrentPath(data.m_CurrentPath);
    const std::string name = data.m_Segments.front();
    data.m_Segments.pop_front();
    data.m_CurrentPath.AddSubdir(name);
    m_Operation.SetState(SftpMakeDirState::AwaitMkd);
    if (!SendTextToHelper(sftpwire::ENGINE_MKD, name))
        DoClose();
}

// Keeps no operation data: HandleServerReply ends the operation from the answer alone. The value
// goes out in its decimal digits, 644 as "644", without conversion to octal.
void CSftpControlSocket::Chmod(const std::string& fileName, const CRemotePath& path, int nValue)
{
    LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_VERBOSE, "Chmod(\"%s\", \"%s\", %d)", fileName, path.GetPath(),
                 nValue);
    m_Operation.nOpMode = OPMODE_CHMOD;
    sftpwire::FieldWriter message;
    message.Text(std::to_string(nValue)).Text(path.FormatFilename(fileName));
    if (!message.Fits() || !SendToHelper(sftpwire::ENGINE_CHMOD, message.Data()))
        DoClose();
}
