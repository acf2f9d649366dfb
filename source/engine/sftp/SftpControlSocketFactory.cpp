/*
 * Creates the SFTP connection for a protocol thread, returned as a general CControlSocket.
 */
#include "engine/ControlSocketFactory.h"

#include "engine/sftp/SftpControlSocket.h"

std::unique_ptr<CControlSocket> CreateSftpControlSocket(CMainThread& owner)
{
    return std::make_unique<CSftpControlSocket>(&owner);
}
