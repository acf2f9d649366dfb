#pragma once

#include "engine/ControlSocketFactory.h"

// The factory of the program's own connections: FTP from engine/ftp, SFTP from
// engine/sftp. Whoever makes an API object for real servers passes it to Init.
ControlSocketFactory ProgramConnections();

// The program's connection of either kind.
std::unique_ptr<CControlSocket> CreateDefaultControlSocket(CMainThread& owner, bool bSftp);
