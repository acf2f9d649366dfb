/*
 * Collects a single file transfer from a form and checks it before handing it out. Show takes over
 * the current server and folders, fills the controls and waits. accept reads the controls into the
 * members, checks the local file, the remote file and the server in that order, and builds
 * m_TransferFile along the way. A failed check shows a message, puts the focus on the field
 * concerned and leaves the dialog open. Show copies the result to the caller only after
 * acceptance.
 */
#include "dialogs/ManualTransferSetupDlg.h"

#include "core/FileStatus.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "dialogs/SiteEntry.h"
#include "dialogs/SmallDialogParts.h"
#include "core/GssServerList.h"
#include "platform/UserInterfaceHooks.h"
#include "StringTable.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace {

// String table ids of the messages that Refuse shows.
constexpr unsigned int kInvalidHost = 3041;
constexpr unsigned int kInvalidLocalFile = 3042;
constexpr unsigned int kInvalidPort = 3043;
constexpr unsigned int kInvalidRemoteFile = 3044;
constexpr unsigned int kMissingUser = 3045;
constexpr unsigned int kInvalidAddress = 2156;

// A button carries two numbers: controlId is what Radio searches for, while value is its id in the
// group, which checkedId returns and PullControls stores in a member.
QRadioButton* AddRadio(QWidget* parent, QLayout* layout, QButtonGroup* group, const QString& text, int controlId,
                       int value)
{
    auto* radio = new QRadioButton(text, parent);
    radio->setProperty("controlId", controlId);
    group->addButton(radio, value);
    layout->addWidget(radio);
    return radio;
}

QCheckBox* AddCheck(QWidget* parent, QLayout* layout, const QString& text, int controlId)
{
    auto* box = new QCheckBox(text, parent);
    box->setProperty("controlId", controlId);
    layout->addWidget(box);
    return box;
}

// The bytes go through unsigned char because tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The site type that a scheme ("ftp://", in lower case) names; -1 for another scheme.
int SiteTypeOfScheme(const std::string& scheme)
{
    return scheme == "ftp://"    ? SITETYPE_FTP
           : scheme == "ftps://" ? SITETYPE_FTPS_IMPLICIT
           : scheme == "sftp://" ? SITETYPE_SFTP
                                 : -1;
}

// The server type of a site-type index; an unknown index gives plain FTP.
int ServerTypeOfIndex(int index)
{
    // A combo box without a selection reports index -1, which ends up as plain FTP here.
    return index >= 0 && index < SITETYPE_COUNT ? SiteTypeServerType(index) : SERVERTYPE_FTP;
}

} // namespace

CManualTransferSetupDlg::CManualTransferSetupDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ManualTransferSetupDlg"));
    setWindowTitle(QStringLiteral("Set up manual file transfer"));
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Set up a customized file transfer. Please enter as much information as "
                                            "possible. If you leave fields empty, Morovanta tries to fill them out."),
                             this);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* direction = new QGroupBox(QStringLiteral("Type of transfer:"), this);
    auto* directionRow = new QHBoxLayout(direction);
    m_pDirection = new QButtonGroup(this);
    AddRadio(direction, directionRow, m_pDirection, QStringLiteral("&Download"), 1070, 0);
    AddRadio(direction, directionRow, m_pDirection, QStringLiteral("&Upload"), 1071, 1);
    column->addWidget(direction);

    auto* files = new QFormLayout();
    dialogparts::AddField(this, files, QStringLiteral("&Local file:"), 1060, false);
    dialogparts::AddField(this, files, QStringLiteral("&Remote file:"), 1065, false);
    column->addLayout(files);

    auto* choiceRow = new QHBoxLayout();
    m_pServerChoice = new QButtonGroup(this);
    AddRadio(this, choiceRow, m_pServerChoice, QStringLiteral("Use &current server"), 1066, 0);
    AddRadio(this, choiceRow, m_pServerChoice, QStringLiteral("Use the &following server"), 1067, 1);
    column->addLayout(choiceRow);

    auto* server = new QFormLayout();
    dialogparts::AddField(this, server, QStringLiteral("&Host:"), 1058, false);
    QLineEdit* port = dialogparts::AddField(this, server, QStringLiteral("&Port:"), 1064, false);
    // Limits typing to digits and allows an empty field; the range is checked in CheckServer.
    port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port));
    m_pServerType = new QComboBox(this);
    m_pServerType->setProperty("controlId", 1068);
    // Items are added in site type order, so the combo index is the site type. CheckServer and
    // ChosenServerType depend on that.
    for (int type = 0; type < SITETYPE_COUNT; ++type)
        m_pServerType->addItem(QString::fromUtf8(SiteTypeText(type)));
    server->addRow(QStringLiteral("&Servertype:"), m_pServerType);
    column->addLayout(server);

    auto* logon = new QGroupBox(QStringLiteral("Logontype"), this);
    auto* logonRow = new QHBoxLayout(logon);
    m_pLogontype = new QButtonGroup(this);
    AddRadio(logon, logonRow, m_pLogontype, QStringLiteral("Anon&ymous"), 1061, 0);
    AddRadio(logon, logonRow, m_pLogontype, QStringLiteral("N&ormal"), 1062, 1);
    column->addWidget(logon);
    m_pBypass = AddCheck(this, column, QStringLiteral("&Bypass proxy settings"), 1057);

    auto* account = new QFormLayout();
    dialogparts::AddField(this, account, QStringLiteral("Us&er:"), 1072, false);
    dialogparts::AddField(this, account, QStringLiteral("Pass&word:"), 1063, true);
    column->addLayout(account);
    m_pStartNow = AddCheck(this, column, QStringLiteral("Start transfer &now"), 1069);
    dialogparts::AddOkCancel(this, column);

    // idClicked reports clicks only, not setChecked, so OnInitDialog has to call UpdateControls
    // itself.
    for (QButtonGroup* group : {m_pServerChoice, m_pLogontype})
        connect(group, &QButtonGroup::idClicked, this, [this] { UpdateControls(); });
}

// Searches nested children as well. Most callers use the result without a null test, so their ids
// must match those given in the constructor.
QLineEdit* CManualTransferSetupDlg::Field(int controlId) const
{
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        if (field->property("controlId").toInt() == controlId)
            return field;
    }
    return nullptr;
}

QRadioButton* CManualTransferSetupDlg::Radio(int controlId) const
{
    for (QRadioButton* radio : findChildren<QRadioButton*>()) {
        if (radio->property("controlId").toInt() == controlId)
            return radio;
    }
    return nullptr;
}

// A null currentServer means there is no connection to reuse, and a null result is allowed. Paths,
// host and user from an earlier use of the same dialog object stay in the members and appear
// again; direction, server choice, logon type and server type start afresh.
int CManualTransferSetupDlg::Show(CTransferFileInfo* result, const CServerInfo* currentServer,
                                  const std::string& localFolder, const CRemotePath& currentPath)
{
    m_pCurrentServer.reset();
    if (currentServer)
        m_pCurrentServer = *currentServer;
    m_LocalFolder = localFolder;
    // CheckLocalFile adds its own separator. "/srv/in/" becomes "/srv/in", and the root "/"
    // becomes empty, so that joining "a.txt" gives "/a.txt".
    while (!m_LocalFolder.empty() && m_LocalFolder.back() == '/')
        m_LocalFolder.pop_back();
    m_CurrentPath = currentPath;
    m_nDirection = 0;
    OnInitDialog();
    if (exec() != QDialog::Accepted)
        return MANUALTRANSFER_CANCEL;
    if (result)
        *result = m_TransferFile;
    return m_bStartNow ? MANUALTRANSFER_NOW : MANUALTRANSFER_QUEUE;
}

void CManualTransferSetupDlg::OnInitDialog()
{
    Radio(1066)->setEnabled(m_pCurrentServer.has_value());
    // Without a current server only the typed one can be chosen, and its radio button is
    // preselected.
    m_nServerChoice = m_pCurrentServer ? 0 : 1;
    m_nLogontype = 0;
    m_pServerType->setCurrentIndex(0);
    // Has to come before UpdateControls, which starts by reading the controls and would overwrite
    // the new member values with old ones.
    PushControls();
    UpdateControls();
}

// Brings the members up to date; they do not follow the typing by themselves. The server type is
// not among them and is read from the combo box where it is needed.
void CManualTransferSetupDlg::PullControls()
{
    m_nDirection = m_pDirection->checkedId();
    m_LocalFile = Field(1060)->text();
    m_RemoteFile = Field(1065)->text();
    m_nServerChoice = m_pServerChoice->checkedId();
    m_Host = Field(1058)->text();
    m_Port = Field(1064)->text();
    m_nLogontype = m_pLogontype->checkedId();
    m_bBypassProxy = m_pBypass->isChecked();
    m_User = Field(1072)->text();
    m_Pass = Field(1063)->text();
    m_bStartNow = m_pStartNow->isChecked();
}

void CManualTransferSetupDlg::PushControls()
{
    auto check = [](QButtonGroup* group, int id) {
        // An id without a button, such as the -1 of a group with nothing checked, leaves the group
        // as it is.
        if (QAbstractButton* button = group->button(id))
            button->setChecked(true);
    };
    check(m_pDirection, m_nDirection);
    check(m_pServerChoice, m_nServerChoice);
    check(m_pLogontype, m_nLogontype);
    Field(1060)->setText(m_LocalFile);
    Field(1065)->setText(m_RemoteFile);
    Field(1058)->setText(m_Host);
    Field(1064)->setText(m_Port);
    m_pBypass->setChecked(m_bBypassProxy);
    Field(1072)->setText(m_User);
    Field(1063)->setText(m_Pass);
    m_pStartNow->setChecked(m_bStartNow);
}

// Reads the controls first, so the choice just clicked decides what is enabled.
void CManualTransferSetupDlg::UpdateControls()
{
    PullControls();
    const bool typed = m_nServerChoice == 1;
    for (QWidget* control :
         std::initializer_list<QWidget*>{Field(1058), Field(1064), Radio(1061), Radio(1062), m_pBypass, m_pServerType})
        control->setEnabled(typed);
    // User and password count only for a typed server with the normal logon type.
    Field(1072)->setEnabled(typed && m_nLogontype == 1);
    Field(1063)->setEnabled(typed && m_nLogontype == 1);
}

// Returns false in every case, so a check can end with "return Refuse(...)". The members are
// written to the controls first, so the user sees values that a check has already taken apart,
// such as a host without its scheme. The focus is set after the message box has closed.
bool CManualTransferSetupDlg::Refuse(unsigned int textId, int controlId, unsigned int icon)
{
    PushControls();
    platform::ShowMessageBox(resources::LoadString(textId), platform::MB_OK | icon);
    if (QWidget* field = Field(controlId))
        field->setFocus();
    return false;
}

// Local paths are POSIX paths: an absolute one starts with "/", a relative one is taken
// in the current local folder.
bool CManualTransferSetupDlg::CheckLocalFile(std::string& local)
{
    local = m_LocalFile.toStdString();
    std::replace(local.begin(), local.end(), '\\', '/');
    // Erases one slash per pass, so longer runs shrink too: "a///b" becomes "a//b", then "a/b".
    for (size_t at; (at = local.find("//")) != std::string::npos;)
        local.erase(at, 1);
    const bool upload = m_nDirection == 1;
    // An upload needs a file name. A download may leave the field empty or end it with a slash,
    // which names a folder.
    const bool refused = (local.empty() && upload) || local.find_first_of(":?*\"<>|") != std::string::npos ||
                         (upload && !local.empty() && local.back() == '/');
    if (refused)
        return Refuse(kInvalidLocalFile, 1060, 0);
    // An empty download name turns into the folder with a slash at its end, for example
    // "/srv/in/"; CheckRemoteFile then appends the remote file name.
    if (local.empty() || local.front() != '/')
        local = m_LocalFolder + "/" + local;
    return true;
}

// The server type of the server the transfer will use: the engine compares the remote
// path with the folder the connection reports, server type included.
int CManualTransferSetupDlg::ChosenServerType() const
{
    // The current server's own type counts, whatever the combo box shows.
    if (m_nServerChoice == 0 && m_pCurrentServer)
        return m_pCurrentServer->m_nServerType;
    int siteType = m_pServerType->currentIndex();
    const std::string host = m_Host.toStdString();
    if (const size_t scheme = host.find("://"); scheme != std::string::npos) {
        if (const int named = SiteTypeOfScheme(Lower(host.substr(0, scheme + 3))); named >= 0)
            siteType = named; // as the server check below takes it
    }
    return ServerTypeOfIndex(siteType);
}

// Tries the text as a file first and, for uploads only, as a folder second. Each try works on its
// own copy of the current path, so a failed one leaves nothing behind. May extend local, which is
// why accept stores it only afterwards.
bool CManualTransferSetupDlg::CheckRemoteFile(std::string& local)
{
    CRemotePath path = m_CurrentPath;
    CServerInfo chosen;
    chosen.m_nServerType = ChosenServerType();
    path.SetServer(chosen);
    std::string text = m_RemoteFile.toStdString();
    if (CRemotePath asFile = path; asFile.ChangePath(text, true)) {
        // Completes a local folder: "/srv/in/" with the remote name "a.txt" gives "/srv/in/a.txt".
        if (m_nDirection == 0 && !local.empty() && local.back() == '/')
            local += text;
        m_TransferFile.m_RemoteFile = text;
        m_TransferFile.m_RemotePath = asFile;
        m_RemoteFile = QString::fromStdString(asFile.FormatFilename(text));
        return true;
    }
    // Starts again from the typed text, whatever the first try did to its copy.
    text = m_RemoteFile.toStdString();
    if (CRemotePath asFolder = path; m_nDirection == 1 && asFolder.ChangePath(text, false)) {
        // An upload into a folder keeps the local name: "/srv/in/a.txt" gives "a.txt".
        // CheckLocalFile has made sure that there is a slash and a name after it.
        const std::string name = local.substr(local.rfind('/') + 1);
        m_TransferFile.m_RemoteFile = name;
        m_TransferFile.m_RemotePath = asFolder;
        m_RemoteFile = QString::fromStdString(asFolder.FormatFilename(name));
        return true;
    }
    return Refuse(kInvalidRemoteFile, 1065, 0);
}

// Takes the typed host apart from the left: scheme, then login, then port. Each part found
// replaces what the matching control held. m_TransferFile.m_Server is assigned only when
// everything has passed.
bool CManualTransferSetupDlg::CheckServer()
{
    if (m_nServerChoice == 0 && m_pCurrentServer) {
        m_TransferFile.m_Server = *m_pCurrentServer;
        return true;
    }
    const unsigned int warn = platform::MB_ICONWARNING;
    std::string host = m_Host.toStdString();
    if (host.empty())
        return Refuse(kInvalidHost, 1058, warn);
    if (const size_t scheme = host.find("://"); scheme != std::string::npos) {
        const int siteType = SiteTypeOfScheme(Lower(host.substr(0, scheme + 3)));
        if (siteType < 0)
            return Refuse(kInvalidAddress, 1058, warn);
        // The scheme overrides the chosen type; the combo index is read again when the server is
        // filled in below.
        m_pServerType->setCurrentIndex(siteType);
        host.erase(0, scheme + 3);
    }
    // With the scheme gone, a slash left over means a path or a stray character, and neither is
    // accepted.
    if (host.find('/') != std::string::npos) {
        m_Host = QString::fromStdString(host);
        return Refuse(kInvalidHost, 1058, warn);
    }
    // The last "@" ends the login and the first colon splits it, so "user:p@ss@host" gives user
    // "user", password "p@ss" and host "host".
    if (const size_t at = host.rfind('@'); at != std::string::npos) {
        const size_t colon = host.find(':');
        // Refuses a login without a colon, without a user or without a password. In "user@host:21"
        // the first colon comes after the "@", so that is refused as well.
        if (colon == 0 || colon == std::string::npos || colon + 1 >= at) {
            m_Host = QString::fromStdString(host);
            return Refuse(kInvalidAddress, 1058, warn);
        }
        m_User = QString::fromStdString(host.substr(0, colon));
        m_Pass = QString::fromStdString(host.substr(colon + 1, at - colon - 1));
        m_nLogontype = 1;
        host.erase(0, at + 1);
    }
    // Safe to look for only after the login is gone, since that has a colon of its own.
    // "host:2121" replaces the port field with 2121; "host:" empties it, and the default below
    // applies.
    if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
        m_Port = QString::fromStdString(host.substr(colon + 1));
        host.erase(colon);
    }
    m_Host = QString::fromStdString(host);
    CServerInfo server;
    server.m_Host = host;
    if (m_Port.isEmpty())
        m_Port = QStringLiteral("21");
    bool isNumber = false;
    const qlonglong port = m_Port.toLongLong(&isNumber);
    // A port taken from the host text has not passed the field's validator, so letters and
    // overlong numbers are caught here along with 0 and values above 65535.
    if (!isNumber || port < 1 || port > 65535)
        return Refuse(kInvalidPort, 1064, warn);
    server.m_nPort = static_cast<int>(port);
    if (m_nLogontype == 1) {
        if (!m_User.isEmpty()) {
            server.m_User = m_User.toStdString();
            server.m_Pass = m_Pass.toStdString();
        } else if (!IsGssServerHost(host)) {
            return Refuse(kMissingUser, 1072, warn);
        }
    } else {
        server.m_User = "anonymous";
        // Anonymous logon ignores the user and password fields and takes its password from the
        // settings.
        server.m_Pass = CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD);
    }
    server.m_nServerType = ServerTypeOfIndex(m_pServerType->currentIndex());
    server.m_bFirewallBypass = m_bBypassProxy ? 1 : 0;
    server.m_nPasvMode = 0;
    server.m_nUTF8 = 0;
    m_TransferFile.m_Server = server;
    return true;
}

void CManualTransferSetupDlg::accept()
{
    // Needed first, because the members were last read at the latest click on a radio button.
    PullControls();
    std::string local;
    // The order matters: CheckRemoteFile needs the absolute local path and may still add the file
    // name to it.
    if (!CheckLocalFile(local) || !CheckRemoteFile(local))
        return;
    m_TransferFile.m_LocalFile = local;
    m_TransferFile.m_bDownload = m_nDirection == 0 ? 1 : 0;
    // -1 stands for an unknown size. It stays for downloads and for uploads whose length cannot be
    // read.
    m_TransferFile.m_nSize = -1;
    if (m_nDirection == 1) {
        std::int64_t size = -1;
        if (GetFileLength64(local, size))
            m_TransferFile.m_nSize = size;
    }
    // A refusal here leaves m_TransferFile partly filled, but the dialog stays open and the next
    // attempt sets these fields again.
    if (!CheckServer())
        return;
    // The completed path goes into the field only on success, so a refused server leaves the local
    // file as typed.
    m_LocalFile = QString::fromStdString(local);
    PushControls();
    QDialog::accept();
}
