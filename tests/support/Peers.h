#pragma once

// Every test peer: the real servers and the scripted FTP peer (see PeerServer.h for how a
// fixture is used and ScriptedFtpPeer.h for scripts).
#include "DanteServer.h"
#include "PeerAccount.h"
#include "PeerServer.h"
#include "ProftpdProxyServer.h"
#include "ProftpdServer.h"
#include "PureFtpdServer.h"
#include "PyftpdlibServer.h"
#include "ScriptedFtpPeer.h"
#include "SshdServer.h"
#include "TinyproxyServer.h"
#include "VsftpdServer.h"
