// Keeping the listings that the user sees in line with a change the connection made on the
// server, without listing the folder again. Callers hold the listing cache's lock from the
// look-up to the hand-on.
#include "engine/MainThread.h"
#include "engine/sftp/SftpControlSocket.h"

bool CSftpControlSocket::FindFolderListing(const CRemotePath& folder, CDirectoryListing& listing, bool& keepTime)
{
    if (m_ListingCache.Lookup(folder, m_Server, listing)) {
        keepTime = true; // a cached listing keeps its age
        return true;
    }
    keepTime = false;
    if (m_pDirectoryListing && m_pDirectoryListing->m_Path == folder) {
        listing = *m_pDirectoryListing;
        return true;
    }
    CDirectoryListing working;
    if (m_pOwner->GetWorkingDirListing(working) && working.m_Path == folder) {
        listing = std::move(working);
        return true;
    }
    return false;
}

void CSftpControlSocket::HandOnListing(const CDirectoryListing& listing, bool keepTime, bool alwaysReplaceWorkingDir)
{
    m_ListingCache.Store(listing, keepTime);
    CRemotePath workingPath;
    const bool workingShowsIt = m_pOwner->GetWorkingDirPath(workingPath) && workingPath == listing.m_Path;
    if (m_pDirectoryListing && m_pDirectoryListing->m_Path == listing.m_Path) {
        SetDirectoryListing(listing, alwaysReplaceWorkingDir || workingShowsIt);
        return;
    }
    if (workingShowsIt)
        m_pOwner->SetWorkingDirListing(&listing);
}
