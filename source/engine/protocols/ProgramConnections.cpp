/*
 * Supplies the factory that picks an SFTP or an FTP control socket by the flag it is given.
 */
#include "engine/protocols/ProgramConnections.h"

#include "engine/ControlSocket.h"

std::unique_ptr<CControlSocket> CreateDefaultControlSocket(CMainThread& owner, bool bSftp)
{
    if (bSftp)
        return CreateSftpControlSocket(owner);
    return CreateFtpControlSocket(owner);
}

ControlSocketFactory ProgramConnections() { return &CreateDefaultControlSocket; }
