// The FTP connection's listings kept in line with its changes on the server (see
// CControlSocket::FindFolderListing).

#include "engine/ftp/FtpControlSocket.h"

bool CFtpControlSocket::FindFolderListing(const CRemotePath& folder, CDirectoryListing& listing, bool& keepTime)
{
    return CControlSocket::FindFolderListing(m_ListingCache, m_CurrentServer, folder, listing, keepTime);
}

void CFtpControlSocket::HandOnListing(const CDirectoryListing& listing, bool keepTime, bool alwaysReplaceWorkingDir)
{
    CControlSocket::HandOnListing(m_ListingCache, listing, keepTime, alwaysReplaceWorkingDir);
}
