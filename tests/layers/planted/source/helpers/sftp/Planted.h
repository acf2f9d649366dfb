#pragma once
// The helper program shares only the wire format with the engine: refused.
#include "engine/sftp/SftpControlSocket.h"
