/*
 * Moves a site's settings between its record, a set of working members and the controls. The
 * constructor builds the widgets with no site values in them; DoModal and OpenModeless then copy
 * the record into the members and push those into the widgets. On OK the widgets are pulled back
 * with range checks on the two time fields, the folder texts are tidied, and the record is written
 * last. Until that step the record is untouched, so a refused field leaves it as it was.
 */
#include "dialogs/SiteAdvancedDlg.h"

#include "ResourceText.h"
#include "core/RemotePath.h"
#include "dialogs/FolderBrowseDlg.h"
#include "dialogs/SiteEntry.h"
#include "dialogs/SmallDialogParts.h"
#include "platform/UserInterfaceHooks.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <optional>

namespace {

constexpr unsigned kSelectLocalFolder = 3001;

// A whole number typed in `field` within [low, high]; otherwise the user is told, the
// field gets the focus and nothing is returned.
std::optional<int> CheckedNumber(QLineEdit* field, int low, int high)
{
    // Empty text, letters and numbers too large for an int all leave ok false, so they are refused
    // just like a value out of range. Both limits are allowed: with -24 and 24, " 24 " is trimmed
    // and gives 24, while "25" brings up the message.
    bool ok = false;
    const int value = field->text().trimmed().toInt(&ok);
    if (ok && value >= low && value <= high)
        return value;
    platform::ShowMessageBox("Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) +
                                 ".",
                             platform::MB_OK | platform::MB_ICONWARNING);
    field->setFocus();
    field->selectAll();
    return std::nullopt;
}

} // namespace

CSiteAdvancedDlg::CSiteAdvancedDlg(CSiteEntry* site, QWidget* parent) : QDialog(parent), m_pSite(site)
{
    setObjectName(QStringLiteral("SiteAdvancedDlg"));
    Build();
}

void CSiteAdvancedDlg::Build()
{
    auto* column = new QVBoxLayout(this);
    // The two %s marks stay in the label until OnInitDialog fills them from the record.
    m_pCaption = new QLabel(QStringLiteral("Advanced settings for the site '%s' (%s)"), this);
    m_pCaption->setProperty("controlId", 1242);
    column->addWidget(m_pCaption);

    auto* folders = new QGridLayout;
    m_pLocalDir = new QLineEdit(this);
    m_pLocalDir->setProperty("controlId", 1054);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setProperty("controlId", 1231);
    // Push buttons in a QDialog are auto-default, so without this, Enter in a text field could
    // open the folder picker.
    browse->setAutoDefault(false);
    m_pRemoteDir = new QLineEdit(this);
    m_pRemoteDir->setProperty("controlId", 1150);
    auto buddyLabel = [this](const char* text, QWidget* buddy) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setBuddy(buddy);
        return label;
    };
    folders->addWidget(buddyLabel("Default &local directory:", m_pLocalDir), 0, 0);
    folders->addWidget(m_pLocalDir, 0, 1);
    folders->addWidget(browse, 0, 2);
    folders->addWidget(buddyLabel("Default remote d&irectory:", m_pRemoteDir), 1, 0);
    folders->addWidget(m_pRemoteDir, 1, 1, 1, 2);
    column->addLayout(folders);

    auto* passive = new QGroupBox(QStringLiteral("Passive transfer mode settings"), this);
    auto* passiveRow = new QHBoxLayout(passive);
    const char* passiveTexts[] = {"Use &default", "Use &passive mode", "Use &active mode"};
    // The index serves as the passive mode value as well as the offset of the control id: mode 2
    // is "Use &active mode" with id 1245. Reordering the texts would change what gets stored.
    // Sharing the group box as parent makes the buttons exclusive.
    for (int i = 0; i < 3; ++i) {
        m_pPasv[i] = new QRadioButton(QString::fromLatin1(passiveTexts[i]), passive);
        m_pPasv[i]->setProperty("controlId", 1243 + i);
        passiveRow->addWidget(m_pPasv[i]);
    }
    column->addWidget(passive);

    auto* zone = new QGroupBox(QStringLiteral("Server timezone offset:"), this);
    auto* zoneRow = new QHBoxLayout(zone);
    m_pHours = new QLineEdit(zone);
    m_pHours->setProperty("controlId", 1248);
    m_pMinutes = new QLineEdit(zone);
    m_pMinutes->setProperty("controlId", 1250);
    for (QLineEdit* field : {m_pHours, m_pMinutes})
        field->setMaximumWidth(50);
    zoneRow->addWidget(new QLabel(QStringLiteral("Adjust remote file time by"), zone));
    zoneRow->addWidget(m_pHours);
    zoneRow->addWidget(new QLabel(QStringLiteral("hours"), zone));
    zoneRow->addWidget(m_pMinutes);
    zoneRow->addWidget(new QLabel(QStringLiteral("minutes"), zone));
    column->addWidget(zone);

    auto* utf8Row = new QHBoxLayout;
    m_pUTF8 = new QComboBox(this);
    m_pUTF8->setProperty("controlId", 1288);
    m_pUTF8->addItems({QStringLiteral("Auto"), QStringLiteral("Force"), QStringLiteral("Never")});
    utf8Row->addWidget(new QLabel(QStringLiteral("Use UTF8 on server if available:"), this));
    utf8Row->addWidget(m_pUTF8);
    column->addLayout(utf8Row);

    dialogparts::AddOkCancel(this, column);
    connect(browse, &QPushButton::clicked, this, &CSiteAdvancedDlg::OnBrowse);
}

QWidget* CSiteAdvancedDlg::Control(int id) const
{
    // The search is recursive, so it also reaches the fields inside the group boxes. A widget
    // without the property reads as 0, which makes 0 unusable as an id.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->property("controlId").toInt() == id)
            return child;
    }
    return nullptr;
}

void CSiteAdvancedDlg::OnInitDialog()
{
    const CSiteEntry& site = *m_pSite;
    // Logon types 1 and 2 carry a user name, so user "ann" on "host" is shown as "ann@host"; an
    // anonymous site shows the host alone.
    const std::string where =
        site.m_nLogontype == 1 || site.m_nLogontype == 2 ? site.m_User + "@" + site.m_Host : site.m_Host;
    QString caption = m_pCaption->text();
    // The first replacement consumes the first mark, which is how the same search then finds the
    // place for the address.
    caption.replace(caption.indexOf(QLatin1String("%s")), 2, QString::fromStdString(site.m_Name));
    caption.replace(caption.indexOf(QLatin1String("%s")), 2, QString::fromStdString(where));
    m_pCaption->setText(caption);
    m_nPasvMode = site.m_nPasvMode;
    m_nTimeZoneHours = site.m_nTimeZoneHours;
    m_nTimeZoneMinutes = site.m_nTimeZoneMinutes;
    m_LocalDir = QString::fromStdString(site.m_LocalDir);
    m_RemoteDir = QString::fromStdString(site.m_RemoteDir);
    m_nUTF8 = site.m_nUTF8;
    PushControls();
}

void CSiteAdvancedDlg::PushControls()
{
    m_pLocalDir->setText(m_LocalDir);
    m_pRemoteDir->setText(m_RemoteDir);
    // A mode outside 0 to 2 checks no button, and PullControls then keeps that number unchanged.
    for (int i = 0; i < 3; ++i)
        m_pPasv[i]->setChecked(m_nPasvMode == i);
    m_pHours->setText(QString::number(m_nTimeZoneHours));
    m_pMinutes->setText(QString::number(m_nTimeZoneMinutes));
    // An unknown UTF-8 mode falls back to the first entry, "Auto", so pressing OK stores 0 in its
    // place.
    m_pUTF8->setCurrentIndex(m_nUTF8 >= 0 && m_nUTF8 <= 2 ? m_nUTF8 : 0);
}

bool CSiteAdvancedDlg::PullControls()
{
    // Both numbers are checked before any member is assigned, so a refusal leaves all the working
    // values as they were. Hours come first, so when both fields are wrong the user hears about
    // hours alone.
    const std::optional<int> hours = CheckedNumber(m_pHours, -24, 24);
    if (!hours)
        return false;
    const std::optional<int> minutes = CheckedNumber(m_pMinutes, -59, 59);
    if (!minutes)
        return false;
    m_nTimeZoneHours = *hours;
    m_nTimeZoneMinutes = *minutes;
    m_LocalDir = m_pLocalDir->text();
    m_RemoteDir = m_pRemoteDir->text();
    for (int i = 0; i < 3; ++i) {
        if (m_pPasv[i]->isChecked())
            m_nPasvMode = i;
    }
    m_nUTF8 = m_pUTF8->currentIndex();
    return true;
}

QString CSiteAdvancedDlg::NormalizeLocalFolder(const QString& folder)
{
    QString normalized = folder;
    // Stripping every trailing slash before adding one back makes the result the same however many
    // there were: "/home/ann//" and "/home/ann" both become "/home/ann/". The root "/" is stripped
    // to nothing and comes back as "/".
    while (normalized.endsWith(QLatin1Char('/')))
        normalized.chop(1);
    return normalized + QLatin1Char('/');
}

void CSiteAdvancedDlg::accept()
{
    // Returning without calling the base class keeps the dialog open on the refused field.
    if (!PullControls())
        return;
    // An empty folder means no default and has to stay empty; normalizing it would turn it into
    // "/", the root.
    if (!m_LocalDir.isEmpty())
        m_LocalDir = NormalizeLocalFolder(m_LocalDir);
    // Passing the text through CRemotePath stores the path in the form that class gives it, not as
    // typed.
    if (!m_RemoteDir.isEmpty())
        m_RemoteDir = QString::fromStdString(CRemotePath(m_RemoteDir.toStdString()).GetPath());
    CSiteEntry& site = *m_pSite;
    site.m_LocalDir = m_LocalDir.toStdString();
    site.m_RemoteDir = m_RemoteDir.toStdString();
    site.m_nPasvMode = m_nPasvMode;
    site.m_nTimeZoneHours = m_nTimeZoneHours;
    site.m_nTimeZoneMinutes = m_nTimeZoneMinutes;
    site.m_nUTF8 = m_nUTF8;
    QDialog::accept();
}

void CSiteAdvancedDlg::OnBrowse()
{
    // The picker starts from what is in the field now, including edits not yet confirmed. The
    // chosen folder goes back into the field as well, because PullControls reads the field again
    // on OK and would otherwise overwrite the choice.
    m_LocalDir = m_pLocalDir->text();
    CInitialFolderBrowseDlg browse(this, kSelectLocalFolder);
    browse.SetInitialFolder(m_LocalDir);
    if (browse.DoModal()) {
        m_LocalDir = browse.GetFolderPath();
        m_pLocalDir->setText(m_LocalDir);
    }
}

int CSiteAdvancedDlg::DoModal()
{
    // The controls have to be filled before exec, which does not return until the dialog ends.
    OnInitDialog();
    return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

void CSiteAdvancedDlg::OpenModeless()
{
    // show returns at once, so the site record must stay alive after this call, until the dialog
    // is finished.
    OnInitDialog();
    show();
}
