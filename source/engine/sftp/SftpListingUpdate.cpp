// The SFTP connection's listings kept in line with its changes on the server (see
// CControlSocket::FindFolderListing).

#include "engine/sftp/SftpControlSocket.h"

bool CSftpControlSocket::FindFolderListing(const CRemotePath& folder, CDirectoryListing& listing, bool& keepTime)
{
    return CControlSocket::FindFolderListing(m_ListingCache, m_Server, folder, listing, keepTime);
}

void CSftpControlSocket::HandOnListing(const CDirectoryListing& listing, bool keepTime, bool alwaysReplaceWorkingDir)
{
    CControlSocket::HandOnListing(m_ListingCache, listing, keepTime, alwaysReplaceWorkingDir);
}
