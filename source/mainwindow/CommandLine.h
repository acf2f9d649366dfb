#pragma once

#include "core/RemotePath.h"
#include "core/ServerInfo.h"

#include <string>
#include <vector>

class CMainFrame;
class CTransferFileInfo;

// Reads an address [scheme://][user[:password]@]host[:port][/path] into a server and a
// folder. On success `text` holds what is left of the path text (with bHasFile: the file
// name at its end); on failure the message to show. A host in brackets ("[::1]") is an
// IPv6 literal: its colons are no port separators and the brackets are not part of the host.
bool ParseUrl(std::string& text, CServerInfo& server, CRemotePath& path, bool bHasFile);

// The transfer type of a file in the automatic mode: ASCII when the name ends with one of
// the extensions of the ASCII file list, else binary.
int AutomaticTransferType(const std::string& name);

// Acts on the program's command line once the main window is complete: connects to an
// address or a stored site, imports sites, starts one upload or download, and asks the
// window to close when it has nothing left to do.
//
// The arguments are the program's argument vector, never re-split. Only the known switch
// names count as switches; "/name" is the same switch as "-name". After "--" exactly one
// argument follows, taken as an address whatever it begins with (so a URL handler cannot
// be made to pass switches); anything after it is ignored. A password given in an address
// is used for that connection only and never stored.
class CCommandLine {
public:
    explicit CCommandLine(CMainFrame& frame);

    // False when processing stopped (a malformed argument or a cancelled password prompt).
    bool Process(const std::vector<std::string>& arguments);
    bool CloseWhenDone() const { return m_bCloseWhenDone; }

private:
    bool ConnectAddress(const std::string& address);
    bool ConnectStoredSite(const std::string& sitePath);
    void ImportSites(const std::string& file);
    bool Download(std::size_t& index, const std::vector<std::string>& arguments);
    bool Upload(std::size_t& index, const std::vector<std::string>& arguments);
    bool ParseServerUrl(std::string text, CServerInfo& server, CRemotePath& path, bool bHasFile, std::string& fileName);
    bool StartTransfer(CTransferFileInfo& transfer);
    bool CompletePassword(CServerInfo& server, bool askable);
    bool Fail();

    CMainFrame& m_Frame;
    bool m_bConnectionStarted = false;
    bool m_bCloseWhenDone = false;
};
