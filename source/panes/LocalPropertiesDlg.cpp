/*
 * Builds a read-only form of label and value rows from one path when the dialog is constructed,
 * and does not refresh it later. The path is split into name and folder, then examined twice:
 * lstat tells whether the entry exists and is a link, stat gives the values of what it leads to.
 * Folders show the space of their file system where files show a size. Small helpers turn the raw
 * numbers into text, and Field reads the finished rows back by label.
 */
#include "panes/LocalPropertiesDlg.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString FromBytes(const std::string& bytes) { return QString::fromUtf8(bytes); }

QString TimeText(const timespec& time)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(time.tv_sec);
    return QLocale::system().toString(local, QLocale::LongFormat);
}

QString BytesText(unsigned long long bytes)
{
    return QStringLiteral("%1 (%2 bytes)")
        .arg(QLocale::system().formattedDataSize(static_cast<qint64>(bytes)), QLocale::system().toString(bytes));
}

// "rwxr-x---" and the octal form, as `ls -l` and `chmod` show them.
QString ModeText(mode_t mode)
{
    // Bit 0 tests 0400, the owner's read right, and bit 8 tests 0001. Mode 0750 gives "rwxr-x---
    // (0750)". The mask 07777 keeps the setuid, setgid and sticky bits, which the letters leave
    // out: 04755 gives "rwxr-xr-x (4755)".
    const char letters[] = "rwxrwxrwx";
    QString text;
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QChar(letters[bit]) : QChar('-');
    return text + QStringLiteral(" (%1)").arg(mode & 07777, 4, 8, QChar('0'));
}

QString OwnerText(uid_t uid, gid_t gid)
{
    // Both calls return storage owned by the C library, so the names are copied into strings at
    // once. An id without an entry gives null and is shown as its number.
    const passwd* user = ::getpwuid(uid);
    const group* group = ::getgrgid(gid);
    return QStringLiteral("%1 / %2").arg(user ? QString::fromUtf8(user->pw_name) : QString::number(uid),
                                         group ? QString::fromUtf8(group->gr_name) : QString::number(gid));
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

CLocalPropertiesDlg::CLocalPropertiesDlg(const std::string& path, const QString& typeName, QWidget* parent)
    : QDialog(parent), m_pFields(new QFormLayout())
{
    setObjectName(QStringLiteral("LocalPropertiesDlg"));
    // The slash has to go before lstat: with one at the end, a link to a folder would be followed
    // and never recognised as a link. "/srv/data/" becomes name "data" and folder "/srv/"; "/" is
    // its own name and gets no location.
    const std::string bare = WithoutTrailingSlash(path);
    const size_t slash = bare.rfind('/');
    const std::string name = bare == "/" ? bare : bare.substr(slash + 1);
    const std::string folder = slash == std::string::npos || bare == "/" ? std::string() : bare.substr(0, slash + 1);
    setWindowTitle(QStringLiteral("Properties of %1").arg(FromBytes(name)));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_pFields);

    AddField(QStringLiteral("Name:"), FromBytes(name));
    AddField(QStringLiteral("Type:"), typeName);
    if (!folder.empty())
        AddField(QStringLiteral("Location:"), FromBytes(folder));
    struct stat link {};
    struct stat status {};
    const bool exists = ::lstat(bare.c_str(), &link) == 0;
    if (!exists) {
        AddField(QStringLiteral("Status:"), QStringLiteral("The file no longer exists."));
    } else {
        if (S_ISLNK(link.st_mode)) {
            std::string target(4096, '\0');
            // readlink writes no terminator, so the returned length decides how much of the buffer
            // is text. A failure leaves the value empty.
            const ssize_t length = ::readlink(bare.c_str(), target.data(), target.size());
            AddField(QStringLiteral("Link to:"),
                     length < 0 ? QString() : FromBytes(target.substr(0, static_cast<size_t>(length))));
        }
        if (::stat(bare.c_str(), &status) != 0)
            status = link; // a dangling link: what the link itself is
        if (S_ISDIR(status.st_mode)) {
            struct statvfs space {};
            if (::statvfs(bare.c_str(), &space) == 0) {
                // f_bavail counts the blocks open to ordinary users, without those reserved for
                // root; both counts are in units of f_frsize. If statvfs fails, the two rows are
                // left out.
                AddField(QStringLiteral("Free space:"),
                         BytesText(static_cast<unsigned long long>(space.f_bavail) * space.f_frsize));
                AddField(QStringLiteral("Total space:"),
                         BytesText(static_cast<unsigned long long>(space.f_blocks) * space.f_frsize));
            }
        } else {
            AddField(QStringLiteral("Size:"), BytesText(static_cast<unsigned long long>(status.st_size)));
        }
        AddField(QStringLiteral("Modified:"), TimeText(status.st_mtim));
        AddField(QStringLiteral("Accessed:"), TimeText(status.st_atim));
        AddField(QStringLiteral("Permissions:"), ModeText(status.st_mode));
        AddField(QStringLiteral("Owner:"), OwnerText(status.st_uid, status.st_gid));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CLocalPropertiesDlg::AddField(const QString& label, const QString& value)
{
    auto* text = new QLabel(value, this);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // File names may contain markup characters; plain text keeps a name such as "<b>x" from being
    // rendered as rich text.
    text->setTextFormat(Qt::PlainText);
    m_pFields->addRow(label, text);
}

QString CLocalPropertiesDlg::Field(const QString& label) const
{
    for (int row = 0; row < m_pFields->rowCount(); ++row) {
        auto* labelItem = m_pFields->itemAt(row, QFormLayout::LabelRole);
        auto* valueItem = m_pFields->itemAt(row, QFormLayout::FieldRole);
        // addRow makes a QLabel from the label string, which is why the label can be read back as
        // a widget here. The first row with the exact label wins, colon included.
        auto* labelWidget = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
        if (labelWidget && labelWidget->text() == label && valueItem)
            if (auto* value = qobject_cast<QLabel*>(valueItem->widget()))
                return value->text();
    }
    return {};
}
