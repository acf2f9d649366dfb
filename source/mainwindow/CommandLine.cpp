/*
 * Turns the argument list into actions on the main frame. Process walks the list once, and the
 * methods that take operands move its index past them, so that the loop goes on behind them. An
 * address passes through ParseServerUrl, ParseUrl and CompletePassword before it becomes a connect
 * command or a queue item. The connecting paths share m_bConnectionStarted, which lets only the
 * first connection through; uploads and downloads neither read nor set it.
 */
#include "mainwindow/CommandLine.h"

#include "ResourceText.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "core/TransferFileInfo.h"
#include "dialogs/InputDlg.h"
#include "dialogs/SiteManagerDlg.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/TargetExistsDlg.h"
#include "engine/EngineCommand.h"
#include "engine/FileExistsCheck.h"
#include "core/GssServerList.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "platform/UserInterfaceHooks.h"
#include "queue/QueueItem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr unsigned int kCannotParseCommandLine = 2113;
constexpr unsigned int kEnterHost = 2126;
constexpr unsigned int kInvalidAddress = 2156;

std::string Lowered(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which non-ASCII bytes would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Uppered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What an address prefix implies; the port applies only when the address names none.
struct Scheme {
    const char* prefix;
    int serverType;
    int defaultPort;
};

// The prefixes are in lower case and include "://", because ParseUrl compares them whole with the
// lowered start of the address.
constexpr Scheme kSchemes[] = {
    {"ftp://", SERVERTYPE_FTP, 21},
    {"mv_ftp://", SERVERTYPE_FTP, 21},
    {"ftps://", SERVERTYPE_FTP | SERVERTYPE_SSL_IMPLICIT, 990},
    {"mv_ftps://", SERVERTYPE_FTP | SERVERTYPE_SSL_IMPLICIT, 990},
    {"sftp://", SERVERTYPE_FTP | SERVERTYPE_SFTP, 22},
    {"mv_sftp://", SERVERTYPE_FTP | SERVERTYPE_SFTP, 22},
};

// Splits "host:port" where the host may be a bracketed IPv6 literal.
void SplitHostAndPort(const std::string& text, std::string& host, int& port)
{
    // Only a colon behind the last bracket starts a port: "[::1]:2121" gives "::1" and 2121, while
    // "[::1]" has its last colon inside the brackets and leaves the port as it was.
    const std::size_t bracket = text.rfind(']');
    const std::size_t colon = text.rfind(':');
    host = text;
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        port = std::atoi(text.c_str() + colon + 1);
        host = text.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
}

// Steps to the next argument and returns it; at the end of the list it returns null and leaves the
// index alone. The pointer refers into the caller's vector.
const std::string* NextArgument(std::size_t& index, const std::vector<std::string>& arguments)
{
    if (index + 1 >= arguments.size())
        return nullptr;
    return &arguments[++index];
}

// The folder and name of a local file path; false without a folder part or a name.
bool SplitLocalFile(const std::string& file, std::string& folder, std::string& name)
{
    // "/a.txt" gives an empty folder and "a.txt", which Upload joins to "/a.txt" again; "a.txt"
    // alone is refused.
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash + 1 == file.size())
        return false;
    folder = file.substr(0, slash);
    name = file.substr(slash + 1);
    return true;
}

std::string WithoutTrailingSlashes(std::string folder)
{
    // "/" becomes empty, which still works because Download puts a slash between folder and name.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

// Works from the outside in: scheme, path and user part are cut from the text in turn, and what
// remains is host and port. After a failure the server may be partly filled, so callers must not
// use it; the host is stored only on success.
bool ParseUrl(std::string& text, CServerInfo& server, CRemotePath& path, bool bHasFile)
{
    server.m_nPort = 0;
    server.m_bFirewallBypass = 0;
    server.m_bDontRememberPass = 0;
    server.m_nServerType = 0;
    if (text.empty()) {
        text = resources::LoadString(kEnterHost);
        return false;
    }
    int defaultPort = 21;
    bool hasScheme = false;
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string scheme = Lowered(text.substr(0, schemeEnd + 3));
        const auto known =
            std::find_if(std::begin(kSchemes), std::end(kSchemes), [&](const Scheme& s) { return scheme == s.prefix; });
        if (known == std::end(kSchemes)) {
            text = resources::LoadString(kInvalidAddress);
            return false;
        }
        server.m_nServerType = known->serverType;
        defaultPort = known->defaultPort;
        hasScheme = true;
        text.erase(0, schemeEnd + 3);
    }

    std::string pathText;
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        pathText = text.substr(slash + 1);
        if (!pathText.empty() && pathText.front() == ' ')
            pathText.insert(0, "/");
        text.erase(slash);
    }
    if (text.empty()) {
        text = resources::LoadString(kInvalidAddress);
        return false;
    }

    // The last "@" ends the user part and the first colon in it ends the user name, so
    // "me@work:a:b@host" gives the user "me@work" and the password "a:b".
    const std::size_t at = text.rfind('@');
    if (at != std::string::npos && at != 0) {
        const std::string userPart = text.substr(0, at);
        const std::size_t colon = userPart.find(':');
        if (colon == 0) {
            text = resources::LoadString(kInvalidAddress);
            return false;
        }
        if (colon != std::string::npos) {
            server.m_User = userPart.substr(0, colon);
            server.m_Pass = userPart.substr(colon + 1);
        } else {
            server.m_User = userPart;
            server.m_Pass.clear();
            // Marks that no password was given, which the command line takes as the sign to ask
            // for one. "user:@host" has an empty password instead and does not set it.
            server.m_bDontRememberPass = 1;
        }
        text.erase(0, at + 1);
    } else {
        server.m_User.clear();
        server.m_Pass.clear();
    }

    std::string host;
    SplitHostAndPort(text, host, server.m_nPort);
    // 0 means that no port was given, or one that std::atoi could not read as a number.
    if (server.m_nPort == 0)
        server.m_nPort = defaultPort;
    // As unsigned char, the bytes of a non-ASCII host name compare above the blank instead of
    // being negative and refused.
    const bool hostHasControlOrBlank =
        std::any_of(host.begin(), host.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
    if (host.empty() || server.m_nPort < 1 || server.m_nPort > 65535 || hostHasControlOrBlank) {
        text = resources::LoadString(kInvalidAddress);
        return false;
    }

    // No user means an anonymous login, except on a host that IsGssServerHost accepts, where the
    // user stays empty.
    if (server.m_User.empty()) {
        if (!IsGssServerHost(host)) {
            server.m_User = "anonymous";
            server.m_Pass = CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD);
        }
    }
    // Without a scheme the port decides: "host:990" means implicit SSL and any other port plain
    // FTP. A written scheme keeps its type whatever the port is.
    if (!hasScheme)
        server.m_nServerType = server.m_nPort == 990 ? SERVERTYPE_FTP | SERVERTYPE_SSL_IMPLICIT : SERVERTYPE_FTP;

    path.SetServer(server);
    // "host/pub" leaves "pub" and "host//pub" leaves "/pub"; both become "/pub", and an address
    // without a path becomes "/".
    std::string absolute = pathText.empty() || pathText.front() != '/' ? "/" + pathText : pathText;
    if (!path.SetPath(absolute, bHasFile)) {
        text = "ERROR, can't parse path";
        return false;
    }
    if (path.IsEmpty()) // a file in the top folder, such as ftp://host/file
        path.SetPath("/");
    server.m_Host = host;
    text = absolute;
    return true;
}

// Each entry of the list has to be followed by a semicolon to be seen, and entries are compared as
// stored with the upper-case name, so they match only in upper case. With "TXT;HTM;" the name
// "a.txt" becomes "A.TXT", ends with ".TXT" and is ASCII; "mytxt" lacks the dot and is binary.
int AutomaticTransferType(const std::string& name)
{
    const std::string upper = Uppered(name);
    const std::string list = CSettingsStore::GetText(OPTION_ASCIIFILES);
    std::size_t start = 0;
    for (std::size_t end = list.find(';'); end != std::string::npos; end = list.find(';', start)) {
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (EndsWith(upper, "." + entry))
            return TRANSFERMODE_ASCII;
    }
    return TRANSFERMODE_BINARY;
}

CCommandLine::CCommandLine(CMainFrame& frame) : m_Frame(frame) {}

// Returns false so that a caller can show the message and stop in one statement.
bool CCommandLine::Fail()
{
    platform::ShowMessageBox(resources::LoadString(kCannotParseCommandLine), platform::MB_OK);
    return false;
}

bool CCommandLine::Process(const std::vector<std::string>& arguments)
{
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        // A copy, because its first character may be replaced; operands are read from the vector
        // itself, so a path among them keeps its leading slash.
        std::string argument = arguments[index];
        if (argument == "--") {
            // Whatever follows is one address; switches are not read from it.
            if (index + 1 < arguments.size() && !m_bConnectionStarted)
                return ConnectAddress(arguments[index + 1]);
            return true;
        }
        if (!argument.empty() && argument.front() == '/')
            argument.front() = '-';
        if (argument.empty() || argument.front() != '-') {
            // Once a connection has been started, further plain arguments are passed over.
            if (!m_bConnectionStarted && !ConnectAddress(argument))
                return false;
            continue;
        }
        // A switch that none of the branches below knows is skipped without a message.
        const std::string option = Lowered(argument);
        if (option == "-s" && !m_bConnectionStarted) {
            const std::string* sitePath = NextArgument(index, arguments);
            if (sitePath == nullptr)
                return Fail();
            ConnectStoredSite(*sitePath);
        } else if (option == "-config" || option == "-t") {
            // The operand is only stepped over here, so that it is not taken for an address. A
            // "-t" directly behind the operands of a transfer never gets here, as Download and
            // Upload consume it.
            if (NextArgument(index, arguments) == nullptr)
                return Fail();
        } else if (option == "-i") {
            const std::string* file = NextArgument(index, arguments);
            if (file == nullptr)
                return Fail();
            ImportSites(*file);
        } else if (option == "-d" || option == "-df") {
            if (!Download(index, arguments))
                return false;
        } else if (option == "-u" || option == "-uf") {
            if (!Upload(index, arguments))
                return false;
        } else if (option == "-close") {
            // Of several such switches the last one counts, since the flag is read only after the
            // loop.
            m_bCloseWhenDone = true;
        } else if (option == "-noclose") {
            m_bCloseWhenDone = false;
        } else if (option == "-overwrite") {
            CTargetExistsDlg::SetDefaultAction(FILEEXISTS_OVERWRITE);
        }
    }
    return true;
}

// Returns true when the server can be used as it is or a password was entered; false means the
// prompt was cancelled, which ends the processing.
bool CCommandLine::CompletePassword(CServerInfo& server, bool askable)
{
    if (!askable)
        return true;
    CInputDlg dialog(2704, 2705, '*', &m_Frame);
    if (dialog.DoModal() != platform::IDOK)
        return false;
    server.m_Pass = dialog.m_String.toStdString();
    // A password typed here loses the mark against storing, which one from the address keeps.
    server.m_bDontRememberPass = 0;
    return true;
}

// Takes the text by value because ParseUrl overwrites it. Its message is not shown; the user gets
// the general one from Fail.
bool CCommandLine::ParseServerUrl(std::string text, CServerInfo& server, CRemotePath& path, bool bHasFile,
                                  std::string& fileName)
{
    if (!ParseUrl(text, server, path, bHasFile))
        return Fail();
    fileName = text;
    // Download appends this name to a local folder, and these values would name a folder instead
    // of a file.
    if (bHasFile && (fileName.empty() || fileName == "." || fileName == ".."))
        return Fail();
    return true;
}

bool CCommandLine::ConnectAddress(const std::string& address)
{
    m_bConnectionStarted = true;
    CServerInfo server;
    CRemotePath path;
    std::string unused;
    if (!ParseServerUrl(address, server, path, false, unused))
        return false;
    // Has to be read before the flag is set below: until then it means that the password is
    // missing, afterwards that it must not be stored.
    const bool asked = server.m_bDontRememberPass != 0;
    if (!asked)
        server.m_bDontRememberPass = 1; // a password from the command line is not stored
    if (!CompletePassword(server, asked))
        return false;
    // The folder is listed only if the connect command was accepted; if not, the remaining
    // arguments are still processed.
    if (m_Frame.CommandQueue()->Connect(server))
        m_Frame.CommandQueue()->ListPath(path, LIST_USE_CACHE, true);
    return true;
}

bool CCommandLine::ConnectStoredSite(const std::string& sitePath)
{
    const std::optional<CSiteEntry> site = CSiteStorage::GetSiteByPath(sitePath);
    // An unknown site is no error: nothing is marked as started, so a later address can still
    // connect.
    if (!site)
        return true;
    m_bConnectionStarted = true;
    m_Frame.ConnectSite(*site);
    return true;
}

// The import runs even when a connection has been started; only connecting to the chosen site is
// then left out.
void CCommandLine::ImportSites(const std::string& file)
{
    CSiteManagerDlg dialog(&m_Frame);
    if (dialog.DoModalImport(file) == platform::IDOK && !m_bConnectionStarted) {
        m_bConnectionStarted = true;
        m_Frame.ConnectSite(dialog.m_Site);
    }
}

bool CCommandLine::Download(std::size_t& index, const std::vector<std::string>& arguments)
{
    // Both operands must be there before the index moves: with the switch at 0, at least three
    // arguments are needed.
    if (index + 2 >= arguments.size())
        return Fail();
    const std::string& url = arguments[++index];
    const std::string folder = WithoutTrailingSlashes(arguments[++index]);
    CTransferFileInfo transfer;
    std::string fileName;
    if (!ParseServerUrl(url, transfer.m_Server, transfer.m_RemotePath, true, fileName))
        return false;
    transfer.m_LocalFile = folder + "/" + fileName;
    transfer.m_RemoteFile = fileName;
    transfer.m_bDownload = 1;
    transfer.m_nSize = -1;
    // A type set in the main frame goes before the automatic choice, which looks at the remote
    // name even if "-t" renames the local file.
    transfer.m_nTransferMode = m_Frame.m_nTransferType ? m_Frame.m_nTransferType : AutomaticTransferType(fileName);
    // Only looks ahead, so any other argument is left to Process. "-d <url> /tmp/ -t b.txt" saves
    // as "/tmp/b.txt" and leaves the remote name alone.
    if (index + 1 < arguments.size() && Lowered(arguments[index + 1]) == "-t") {
        ++index;
        const std::string* localName = NextArgument(index, arguments);
        if (localName == nullptr)
            return Fail();
        transfer.m_LocalFile = folder + "/" + *localName;
    }
    return StartTransfer(transfer);
}

bool CCommandLine::Upload(std::size_t& index, const std::vector<std::string>& arguments)
{
    if (index + 2 >= arguments.size())
        return Fail();
    const std::string& localFile = arguments[++index];
    std::string folder;
    std::string name;
    if (!SplitLocalFile(localFile, folder, name)) {
        // The remote URL is then read like any other argument.
        Fail();
        return true;
    }
    CTransferFileInfo transfer;
    std::error_code error;
    // This overload reports an error instead of throwing; a size that cannot be read becomes -1
    // and the upload goes on.
    const auto size = std::filesystem::file_size(localFile, error);
    transfer.m_nSize = error ? -1 : static_cast<std::int64_t>(size);
    std::string unused;
    // The whole path of the address is the target folder; the file name comes from the local file
    // unless "-t" gives another.
    if (!ParseServerUrl(arguments[++index], transfer.m_Server, transfer.m_RemotePath, false, unused))
        return false;
    transfer.m_LocalFile = folder + "/" + name;
    transfer.m_RemoteFile = name;
    transfer.m_bDownload = 0;
    transfer.m_nTransferMode = m_Frame.m_nTransferType ? m_Frame.m_nTransferType : AutomaticTransferType(localFile);
    if (index + 1 < arguments.size() && Lowered(arguments[index + 1]) == "-t") {
        ++index;
        const std::string* remoteName = NextArgument(index, arguments);
        if (remoteName == nullptr)
            return Fail();
        transfer.m_RemoteFile = *remoteName;
    }
    return StartTransfer(transfer);
}

// Queues the transfer and then starts the queue. A cancelled password prompt returns before that,
// so no item is left behind.
bool CCommandLine::StartTransfer(CTransferFileInfo& transfer)
{
    const bool asked = transfer.m_Server.m_bDontRememberPass != 0;
    if (!asked)
        transfer.m_Server.m_bDontRememberPass = 1; // a password from the command line is not stored
    if (!CompletePassword(transfer.m_Server, asked))
        return false;
    m_Frame.AddQueueItem(transfer, true, OPENMODE_NONE);
    m_Frame.ProcessQueue(QUEUEPROCESS_NOW);
    return true;
}

void CMainFrame::ProcessCommandLine()
{
    CCommandLine commandLine(*this);
    // After a failed or cancelled command line the timer is not set, even if "-close" was given.
    if (commandLine.Process(m_CommandLine) && commandLine.CloseWhenDone())
        m_pWindow->SetTimer(TIMER_CLOSE_WHEN_IDLE, 1000);
}
