#pragma once

#include <functional>
#include <memory>

class CControlSocket;
class CMainThread;

// Makes the FTP connection (bSftp false) or the SFTP connection of a protocol thread.
// The API object passes one to its thread; an empty one means the program's own
// connections, which the protocol folders define below.
using ControlSocketFactory = std::function<std::unique_ptr<CControlSocket>(CMainThread& owner, bool bSftp)>;

// The program's FTP connection (defined in engine/ftp).
std::unique_ptr<CControlSocket> CreateFtpControlSocket(CMainThread& owner);

// The program's SFTP connection (defined in engine/sftp).
std::unique_ptr<CControlSocket> CreateSftpControlSocket(CMainThread& owner);

// The program's connection of either kind; null for a protocol that is not built.
std::unique_ptr<CControlSocket> CreateDefaultControlSocket(CMainThread& owner, bool bSftp);
