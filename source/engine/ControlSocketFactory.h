#pragma once

#include <functional>
#include <memory>

class CControlSocket;
class CMainThread;

// Makes the FTP connection (bSftp false) or the SFTP connection of a protocol thread.
// The API object passes one to its thread. The program's own connections are made by
// ProgramConnections() in engine/protocols, the target above the protocol folders.
using ControlSocketFactory = std::function<std::unique_ptr<CControlSocket>(CMainThread& owner, bool bSftp)>;

// The program's FTP connection (defined in engine/ftp).
std::unique_ptr<CControlSocket> CreateFtpControlSocket(CMainThread& owner);

// The program's SFTP connection (defined in engine/sftp).
std::unique_ptr<CControlSocket> CreateSftpControlSocket(CMainThread& owner);
