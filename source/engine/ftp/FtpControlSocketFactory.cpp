/*
 * Creates the FTP control socket and returns it as a CControlSocket.
 */
#include "engine/ControlSocketFactory.h"

#include "engine/ftp/FtpControlSocket.h"

std::unique_ptr<CControlSocket> CreateFtpControlSocket(CMainThread& owner)
{
    return std::make_unique<CFtpControlSocket>(&owner);
}
