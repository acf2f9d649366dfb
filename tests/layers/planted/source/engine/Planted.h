#pragma once
// The protocol thread knows its connections only through functions the protocol folders
// define: it never includes their headers.
#include "engine/ftp/FtpControlSocket.h"
