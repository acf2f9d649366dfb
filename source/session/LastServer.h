#pragma once

#include "core/RemotePath.h"
#include "core/ServerInfo.h"

// The last server the main window connected to, kept in the settings (the OPTION_LASTSERVER
// options) for Reconnect and the next start. This is its one owner: each change is written
// in one settings-file write.
class CLastServer {
public:
    // A new connection: the whole record, with the password scrambled unless the server
    // or the insecure mode forbids keeping it; the path starts empty.
    static void Store(const CServerInfo& server);
    // The folder the connection lists, with the server type that reads it.
    static void StorePath(const CRemotePath& path, int serverType);
    // The stored record; false when none is stored. `noPasswordStored`: the insecure mode
    // kept the password out, so it must be asked.
    static bool Read(CServerInfo& server, bool& noPasswordStored);
    // Whether a record is stored at all.
    static bool IsStored();
    // The stored folder; empty when none parses.
    static CRemotePath Path();
    // The stored transfer mode (passive or active) of the last connection.
    static int PassiveMode();
};
