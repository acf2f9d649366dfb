// The main frame's ways to connect: the quick-connect bar and its recent servers.
#include "mainwindow/MainFrame.h"

#include "ResourceText.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "dialogs/InputDlg.h"
#include "engine/EngineCommand.h"
#include "engine/EngineTypes.h"
#include "core/GssServerList.h"
#include "engine/MorovantaApi.h"
#include "mainwindow/DropMenuButton.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/TransparentDialogBar.h"
#include "platform/UserInterfaceHooks.h"

#include <QLineEdit>
#include <QMenu>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// These ids are matched against the controlId property of the bar's edit fields. The key that
// focuses the bar uses 1050 directly, so a change here has to be made there too.
constexpr int kAddressField = 1050;
constexpr int kUserField = 1206;
constexpr int kPasswordField = 1127;
constexpr int kPortField = 1130;
// Menu positions of the quick-connect button: three fixed commands, a separator, entries.
constexpr int kFirstRecentPosition = 4;

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trimmed(const std::string& text)
{
    // Text of blanks alone has no first character to keep and gives an empty string. For "  box "
    // the first is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters are kept.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

QLineEdit* CMainFrame::QuickConnectField(int controlId) const
{
    // Callers use the result without a test, so the bar must hold a field for each of the four
    // ids.
    for (QLineEdit* field : m_pQuickConnectBar->findChildren<QLineEdit*>()) {
        if (field->property("controlId").toInt() == controlId)
            return field;
    }
    return nullptr;
}

bool CMainFrame::AskPassword(std::string& password)
{
    // The caller's password is written just on OK, and an empty entry counts as an answer.
    // Cancelling leaves it as it was and returns false.
    CInputDlg dialog(2704, 2705, '*', this);
    if (dialog.DoModal() != platform::IDOK)
        return false;
    password = dialog.m_String.toStdString();
    return true;
}

bool CMainFrame::BreakConnection()
{
    // True means that the way is free for a new connection. A busy queue counts as one too, so a
    // connect attempt still under way is not dropped without asking.
    if (!m_pCommandQueue->IsBusy() && !IsConnected())
        return true;
    if (platform::ShowMessageBox(resources::LoadString(resources::text::kBreakCurrentConnection),
                                 platform::MB_ICONQUESTION | platform::MB_YESNO) != platform::IDYES)
        return false;
    m_pCommandQueue->Cancel();
    m_pCommandQueue->Disconnect();
    return true;
}

// Takes the address apart from the outside in: scheme, folder, login, port. Each part found moves
// to its own field, so the bar shows what was understood even if a later step refuses.
// "jo:pw@box:2222/docs" yields folder "docs", user "jo", password "pw", port 2222 and leaves
// "box".
void CMainFrame::QuickConnect(bool bBypassProxy)
{
    QLineEdit* addressField = QuickConnectField(kAddressField);
    QLineEdit* userField = QuickConnectField(kUserField);
    QLineEdit* passwordField = QuickConnectField(kPasswordField);
    QLineEdit* portField = QuickConnectField(kPortField);
    auto refuse = [](unsigned int message, QLineEdit* focus) {
        platform::ShowMessageBox(resources::LoadString(message), platform::MB_ICONWARNING | platform::MB_OK);
        focus->setFocus();
    };

    std::string address = addressField->text().toStdString();
    // For an address of spaces alone the search gives npos, so everything is erased and the test
    // for an empty address below catches it.
    address.erase(0, address.find_first_not_of(' '));
    std::string user = userField->text().toStdString();
    std::string password = passwordField->text().toStdString();
    std::string portText = portField->text().toStdString();
    if (address.empty())
        return refuse(2126, addressField);

    int serverType = 0;
    std::string prefix;
    if (const std::size_t scheme = address.find("://"); scheme != std::string::npos) {
        const std::string name = Lowered(address.substr(0, scheme + 3));
        if (name == "ftp://")
            serverType = SERVERTYPE_FTP;
        else if (name == "ftps://")
            serverType = SERVERTYPE_FTP | SERVERTYPE_SSL_IMPLICIT, prefix = name;
        else if (name == "sftp://")
            serverType = SERVERTYPE_FTP | SERVERTYPE_SFTP, prefix = name;
        else
            return refuse(2156, addressField);
        address = address.substr(scheme + 3);
        addressField->setText(QString::fromStdString(prefix + address));
    }

    std::string path;
    // The folder is cut off first, so that an "@" or ":" in its name is not taken for a login or a
    // port. An address that starts with the slash has no host and is refused.
    if (const std::size_t slash = address.find('/'); slash != std::string::npos) {
        path = address.substr(slash + 1);
        if (!path.empty() && path[0] == ' ')
            path = "/" + path;
        address = address.substr(0, slash);
        if (address.empty())
            return refuse(2156, addressField);
        addressField->setText(QString::fromStdString(prefix + address));
    }

    // The last "@" ends the login, so a user name may contain one: "jo@lab@box" gives user
    // "jo@lab". The first colon ends the user, so a password may contain colons.
    if (const std::size_t at = address.rfind('@'); at != std::string::npos) {
        const std::string userPart = address.substr(0, at);
        address = address.substr(at + 1);
        if (const std::size_t colon = userPart.find(':'); colon != std::string::npos) {
            user = userPart.substr(0, colon);
            password = userPart.substr(colon + 1);
        } else {
            user = userPart;
            // A password already in its field is used for the user named in the address.
            // Cancelling the question stops before any connection is touched.
            if (password.empty() && !AskPassword(password))
                return;
        }
        userField->setText(QString::fromStdString(user));
        passwordField->setText(QString::fromStdString(password));
        addressField->setText(QString::fromStdString(prefix + address));
    }

    const std::size_t bracket = address.rfind(']');
    const std::size_t colon = address.rfind(':');
    // A colon before the closing bracket belongs to an IPv6 address. "[::1]" has its last colon at
    // 2 and the bracket at 4, so there is no port; in "[::1]:2121" the colon at 5 starts one. It
    // replaces the port field's value.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        portText = address.substr(colon + 1);
        portField->setText(QString::fromStdString(portText));
        address = address.substr(0, colon);
        addressField->setText(QString::fromStdString(prefix + address));
    }
    std::string host = address;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    // Also reached by an address that ends in a colon, as "box:" gives an empty port text.
    if (portText.empty()) {
        portText = (serverType & SERVERTYPE_SFTP) ? "22" : (serverType & SERVERTYPE_SSL_IMPLICIT) ? "990" : "21";
        portField->setText(QString::fromStdString(portText));
    }
    const int port = std::atoi(portText.c_str());
    // Text that does not start with a number becomes 0 and is refused with the same message as a
    // port out of range.
    if (port < 1 || port > 65535)
        return refuse(2134, portField);

    // Hosts in the GSS list may go without a user name. For others an empty user means an
    // anonymous login, and the password from the settings replaces what was typed.
    if (user.empty() && !IsGssServerHost(host)) {
        user = "anonymous";
        password = CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD);
    }
    // This needs the final port, so it cannot move up: without a scheme, 990 means implicit SSL
    // and other ports plain FTP. A scheme that was typed is not overruled by the port.
    if (serverType == 0)
        serverType = SERVERTYPE_FTP | (port == 990 ? SERVERTYPE_SSL_IMPLICIT : 0);
    // Asked after all checks of the input, so a mistyped address never costs the user the present
    // connection.
    if (!BreakConnection())
        return;

    CServerInfo server;
    server.m_Host = Trimmed(host);
    server.m_User = user;
    server.m_Pass = password;
    server.m_nPort = port;
    server.m_Path = path;
    server.m_bFirewallBypass = bBypassProxy ? 1 : 0;
    server.m_bDontRememberPass = 0;
    server.m_nServerType = serverType;
    m_pCommandQueue->Connect(server);
    if (!path.empty())
        m_pCommandQueue->ListPath(CRemotePath(path), LIST_USE_CACHE, true);
    else
        m_pCommandQueue->List(LIST_USE_CACHE, true);

    // A server already in the list is updated there and needs no new menu item. Otherwise Add may
    // push out an entry, which its non-zero id reports.
    bool updated = false;
    const CRecentServers::Entry dropped = m_RecentServers.Add(server, &updated);
    if (updated)
        return; // saved when the window goes
    // The entry pushed out is the last item of a full menu. It must go before the new one is
    // inserted, as that moves each item down by one and this position would then hold another
    // entry.
    if (dropped.id != 0)
        m_pQuickConnectButton->RemoveMenuItem(kFirstRecentPosition + CRecentServers::kCapacity - 1);
    InsertRecentMenuItem(m_RecentServers.Entries().front());
    SaveRecentServers();
}

void CMainFrame::ConnectSiteServer(CServerInfo site, const std::string& localDir)
{
    auto refuse = [](unsigned int message) {
        platform::ShowMessageBox(resources::LoadString(message), platform::MB_ICONWARNING | platform::MB_OK);
    };
    std::string host = site.m_Host;
    std::string portText = std::to_string(site.m_nPort);
    if (host.empty())
        return refuse(2126);
    // Looks for a scheme just at the first colon, so the colon of "box:2121" is left for the port
    // step below.
    if (const std::size_t colon = host.find(':'); colon != std::string::npos && host.compare(colon, 3, "://") == 0) {
        if (Lowered(host.substr(0, colon + 3)) != "ftp://")
            return refuse(2156); // a site names its protocol by its type, not in its host
        host = host.substr(colon + 3);
    }
    host = host.substr(0, host.find('/')); // the site's own remote folder counts, not this one
    if (host.empty())
        return refuse(2156);
    if (const std::size_t at = host.rfind('@'); at != std::string::npos) {
        const std::string userPart = host.substr(0, at);
        const std::size_t colon = userPart.find(':');
        // A login in the host must carry its password, because this way of connecting does not ask
        // for one.
        if (colon == std::string::npos)
            return refuse(2156);
        site.m_User = userPart.substr(0, colon);
        site.m_Pass = userPart.substr(colon + 1);
        host = host.substr(at + 1);
    }
    const std::size_t bracket = host.rfind(']');
    if (const std::size_t colon = host.rfind(':');
        colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        portText = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The text is empty just when the host ends in a colon, since the site's own port is always
    // written as digits.
    const int port = portText.empty() ? 21 : std::atoi(portText.c_str());
    if (port < 1 || port > 65535)
        return refuse(2129);
    if (site.m_User.empty()) {
        site.m_User = "anonymous";
        site.m_Pass = CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD);
    }
    // The cleaned host and port go back into the site before it is compared with the current
    // server; otherwise a host written as "box:2121" would not match the open connection.
    site.m_Host = host;
    site.m_nPort = port;

    // Already connected there and idle: only the folders change.
    CServerInfo current;
    // The tests run from left to right, so the folder is requested just when the same server is
    // connected and idle. If the queue refuses it, or the site has no folder, the normal reconnect
    // below follows.
    if (!site.m_Path.empty() && m_pApi->GetCurrentServer(current) == REPLY_OK && current == site &&
        !m_pCommandQueue->IsBusy() && m_pCommandQueue->ListPath(CRemotePath(site.m_Path), LIST_USE_CACHE, false)) {
        if (!localDir.empty())
            SetLocalFolder(localDir);
        return;
    }
    if (!BreakConnection())
        return;
    // The local folder changes after the user has agreed to drop the connection, so answering No
    // leaves both sides as they were.
    if (!localDir.empty())
        SetLocalFolder(localDir);
    m_pCommandQueue->Connect(site);
    if (!site.m_Path.empty())
        m_pCommandQueue->ListPath(CRemotePath(site.m_Path), LIST_USE_CACHE, true);
    else
        m_pCommandQueue->List(LIST_USE_CACHE, true);
}

void CMainFrame::InsertRecentMenuItem(const CRecentServers::Entry& entry)
{
    // Three items mean that just the fixed commands are there. The separator makes four, so that
    // position 4 is valid for the insertion. New entries all go in at that place, which puts the
    // latest on top.
    if (m_pQuickConnectButton->Menu()->actions().size() == kFirstRecentPosition - 1)
        m_pQuickConnectButton->AppendMenuItem(0); // the separator before the first entry
    m_pQuickConnectButton->InsertMenuItem(kFirstRecentPosition, entry.id,
                                          QString::fromStdString(CRecentServers::Text(entry.server)), 0);
}

void CMainFrame::OnRecentServer(int id)
{
    // The pointer leads into the list itself, so a password asked for below is kept in the entry
    // and need not be typed again the next time it is chosen.
    CRecentServers::Entry* entry = m_RecentServers.Find(id);
    if (entry == nullptr)
        return;
    const bool needsPassword =
        (CSettingsStore::GetNumber(OPTION_RUNINSECUREMODE) != 0 || entry->server.m_bDontRememberPass) &&
        entry->server.m_Pass.empty();
    if (m_pCommandQueue->IsBusy() || IsConnected()) {
        // BreakConnection is not used here because it would disconnect at once. The password is
        // asked between the question and the disconnect, so cancelling it keeps the present
        // connection.
        if (platform::ShowMessageBox(resources::LoadString(resources::text::kBreakCurrentConnection),
                                     platform::MB_ICONQUESTION | platform::MB_YESNO) != platform::IDYES)
            return;
        if (needsPassword && !AskPassword(entry->server.m_Pass))
            return;
        m_pCommandQueue->Cancel();
        m_pCommandQueue->Disconnect();
    } else if (needsPassword && !AskPassword(entry->server.m_Pass)) {
        return;
    }
    m_pCommandQueue->Connect(entry->server);
    m_pCommandQueue->List(LIST_USE_CACHE, true);
}

void CMainFrame::OnQuickConnectCommand(unsigned int id)
{
    switch (id) {
    case 1:
        QuickConnect(false);
        return;
    case 32834:
        QuickConnect(true);
        return;
    case 32835:
        for (int field : {kAddressField, kUserField, kPasswordField, kPortField})
            QuickConnectField(field)->clear();
        return;
    case 32902:
        // Removing at position 3 takes the separator first and then each entry that moves up into
        // its place, until the three fixed commands are left. The next insertion adds the
        // separator again.
        while (m_pQuickConnectButton->Menu()->actions().size() > kFirstRecentPosition - 1)
            m_pQuickConnectButton->RemoveMenuItem(kFirstRecentPosition - 1);
        m_RecentServers.Clear();
        SaveRecentServers();
        return;
    default:
        // Recent servers have a block of ids from kFirstId, one for each place in the list. Ids
        // outside it are ignored.
        if (static_cast<int>(id) >= CRecentServers::kFirstId &&
            static_cast<int>(id) < CRecentServers::kFirstId + CRecentServers::kCapacity)
            OnRecentServer(static_cast<int>(id));
        return;
    }
}

void CMainFrame::LoadRecentServers()
{
    m_RecentServers.Load();
    const auto& entries = m_RecentServers.Entries();
    // Each insertion lands above the earlier ones, so the entries are taken from last to first:
    // for A, B, C the calls are C, B, A and the menu reads A, B, C. A second call would list them
    // twice.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        InsertRecentMenuItem(*entry);
}

void CMainFrame::SaveRecentServers() { m_RecentServers.Save(); }
