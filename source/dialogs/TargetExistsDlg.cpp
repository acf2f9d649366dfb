/*
 * Settles what happens when a transfer's target already exists, by a fixed rule, a remembered
 * answer or a dialog. ProcessRequest is the entry: it tries these in that order and asks for a new
 * name when the outcome is rename. The dialog gets its data through SetFileInfo, fills its labels
 * in OnInit just before it is shown, and leaves the choice in m_nAction. The remembered action and
 * its flag are static, so a choice made in one dialog with the "Always" box ticked answers the
 * requests that follow. Labels are found by their controlId property rather than through members.
 */
#include "dialogs/TargetExistsDlg.h"

#include "dialogs/InputDlg.h"
#include "engine/AsyncRequest.h"
#include "engine/FileExistsCheck.h"
#include "platform/Time.h"
#include "core/TransferFileInfo.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

// This value answers requests only while s_bHasDefaultAction is true. accept and reject write it
// in either case, so GetDefaultAction can return an action that is not in force.
int CTargetExistsDlg::s_nDefaultAction = 0;
bool CTargetExistsDlg::s_bHasDefaultAction = false;

namespace {

constexpr unsigned int kRenameCaption = 2706;
constexpr unsigned int kRenamePrompt = 2707;

// A menu left open would sit above the dialog or take its input.
void CloseOpenMenus()
{
    // Closing a submenu can leave its parent menu as the active popup, hence the loop. A popup
    // that refuses to close ends it, as the loop would otherwise spin forever.
    while (QWidget* popup = QApplication::activePopupWidget())
        if (!popup->close())
            break;
}

// True only for an upload whose m_nUserData is OPENMODE_DELETETEMP; a request without a transfer
// file gives false.
bool IsEditedFileReupload(const CFileExistsRequest& request)
{
    const CTransferFileInfo* transfer = request.m_pTransferFile.get();
    return transfer != nullptr && !transfer->m_bDownload && transfer->m_nUserData == OPENMODE_DELETETEMP;
}

QIcon IconForName(const QString& name)
{
    // By name only: the file itself is not opened.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    // Tries the theme's icon for the exact type, then the one for its generic type, then the
    // style's plain file icon, so a sparse icon theme still yields a picture.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

} // namespace

int CTargetExistsDlg::GetDefaultAction() { return s_nDefaultAction; }

bool CTargetExistsDlg::HasDefaultAction() { return s_bHasDefaultAction; }

void CTargetExistsDlg::SetDefaultAction(int nAction)
{
    if (nAction == FILEEXISTS_ASK) {
        s_bHasDefaultAction = false;
        return;
    }
    s_nDefaultAction = nAction;
    s_bHasDefaultAction = true;
}

std::optional<int> CTargetExistsDlg::ProcessRequest(CFileExistsRequest& request, bool bNoDialog, QWidget* parent)
{
    // Comes before the remembered action, so a standing Skip does not hold back the re-upload of
    // an edited file.
    if (IsEditedFileReupload(request))
        return FILEEXISTS_OVERWRITE;
    int action = FILEEXISTS_OVERWRITE;
    if (s_bHasDefaultAction) {
        action = s_nDefaultAction;
    } else {
        if (bNoDialog)
            return std::nullopt;
        CTargetExistsDlg dialog(parent);
        // The dialog receives raw pointers to the request's times. This works because the request
        // outlives the dialog, which is local to this block.
        dialog.SetFileInfo(QString::fromStdString(request.m_ExistingPath + request.m_ExistingName),
                           request.m_nExistingSize, request.m_pExistingTime.get(),
                           QString::fromStdString(request.m_NewPath + request.m_NewName), request.m_nNewSize,
                           request.m_pNewTime.get());
        CloseOpenMenus();
        action = dialog.DoModal() == QDialog::Accepted ? dialog.m_nAction : FILEEXISTS_SKIP;
    }
    // Both a remembered rename and one just picked arrive here. Remembering rename does not
    // remember a name, so the prompt appears for each such file.
    if (action != FILEEXISTS_RENAME)
        return action;
    // Reached with bNoDialog set when the remembered action is rename: the action is known, but
    // the name cannot be asked for.
    if (bNoDialog)
        return std::nullopt;
    CloseOpenMenus();
    CInputDlg prompt(kRenameCaption, kRenamePrompt, 0, parent);
    // Cancelling the name prompt skips the file and leaves the request's name unchanged; it does
    // not lead back to the first dialog.
    if (prompt.DoModal() != QDialog::Accepted)
        return FILEEXISTS_SKIP;
    // The engine refuses a name that is not a plain file name in the target's folder.
    request.m_ExistingName = prompt.m_String.toStdString();
    return FILEEXISTS_RENAME;
}

CTargetExistsDlg::CTargetExistsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TargetExistsDlg"));
    setWindowTitle(QStringLiteral("File already exists"));
    Build();
}

void CTargetExistsDlg::Build()
{
    auto* row = new QHBoxLayout;
    auto* files = new QGridLayout;
    const auto label = [this](int id, const QString& text = QString()) {
        auto* control = new QLabel(text, this);
        control->setProperty("controlId", id);
        return control;
    };
    // Each file takes four grid rows: heading, name, then size and time beside an icon that spans
    // both. The second block therefore starts at row 4.
    const auto addFile = [&](int top, const QString& heading, int nameId, int iconId, int sizeId, int timeId) {
        files->addWidget(new QLabel(heading, this), top, 0, 1, 2);
        QLabel* name = label(nameId);
        // Gives FitPathToControl a definite width to work with, since OnInit shortens the paths
        // before the dialog is shown. 260 pixels leave 256 for the text.
        name->setFixedWidth(260);
        files->addWidget(name, top + 1, 0, 1, 2);
        files->addWidget(label(iconId), top + 2, 0, 2, 1);
        files->addWidget(label(sizeId, QStringLiteral("%d bytes")), top + 2, 1);
        files->addWidget(label(timeId), top + 3, 1);
    };
    addFile(0, QStringLiteral("Would you like to replace the file"), 1030, 1032, 1038, 1028);
    addFile(4, QStringLiteral("with the following file?"), 1031, 1033, 1039, 1029);
    row->addLayout(files);

    auto* right = new QVBoxLayout;
    auto* group = new QGroupBox(QStringLiteral("Please select an action:"), this);
    auto* radios = new QVBoxLayout(group);
    m_pActions = new QButtonGroup(this);
    const char* const texts[] = {"&Overwrite", "Overwrite &if newer", "&Resume", "Re&name", "&Skip"};
    const int ids[] = {1034, 1035, 1036, 1037, 1040};
    // The action value indexes both tables and also becomes the button's id, so checkedId() in
    // accept is the action itself. The tables must stay in the order of the FILEEXISTS values.
    for (int action = FILEEXISTS_OVERWRITE; action <= FILEEXISTS_SKIP; ++action) {
        auto* radio = new QRadioButton(QString::fromLatin1(texts[action]), group);
        radio->setProperty("controlId", ids[action]);
        m_pActions->addButton(radio, action);
        radios->addWidget(radio);
    }
    right->addWidget(group);
    m_pAlways = new QCheckBox(QStringLiteral("Always use this action when a file already exists"), this);
    m_pAlways->setProperty("controlId", 1027);
    right->addWidget(m_pAlways);
    row->addLayout(right);

    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setProperty("controlId", 1);
    m_pOk->setDefault(true);
    // There is no Cancel button; Escape and the window's close button end in reject.
    connect(m_pOk, &QPushButton::clicked, this, &CTargetExistsDlg::accept);
    column->addWidget(m_pOk, 0, Qt::AlignHCenter);
}

// The time pointers are stored, not copied, and must stay valid until OnInit has formatted them.
// Null stands for an unknown time and a negative size for an unknown size.
void CTargetExistsDlg::SetFileInfo(const QString& existingFile, std::int64_t existingSize,
                                   const platform::CTime* existingTime, const QString& newFile, std::int64_t newSize,
                                   const platform::CTime* newTime)
{
    m_ExistingFile = existingFile;
    m_nExistingSize = existingSize;
    m_pExistingTime = existingTime;
    m_NewFile = newFile;
    m_nNewSize = newSize;
    m_pNewTime = newTime;
}

QString CTargetExistsDlg::FieldText(int controlId) const
{
    // A label without the property, such as a heading, reads as id 0, which no real control here
    // uses.
    for (const QLabel* label : findChildren<QLabel*>())
        if (label->property("controlId").toInt() == controlId)
            return label->text();
    return {};
}

QString CTargetExistsDlg::FormatSize(std::int64_t size)
{
    if (size < 0)
        return QStringLiteral("Size unknown");
    return QStringLiteral("%1 bytes").arg(size);
}

QString CTargetExistsDlg::FormatTime(const platform::CTime* time)
{
    if (time == nullptr)
        return QStringLiteral("Date/Time unknown");
    // Shown in local time, with the system's short date but always a 24-hour clock.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time->GetTime()));
    const QLocale locale = QLocale::system();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           local.time().toString(QStringLiteral("HH:mm"));
}

// Cuts the path into head, middle and tail and drops characters until the text fits. For
// C:\one\two\file.txt the separators found are at 2 and 10, giving the head C:\, the middle
// one\two and the tail \file.txt.
QString CTargetExistsDlg::FitPathToControl(const QLabel& label, const QString& path)
{
    const QFontMetrics metrics(label.font());
    const int room = label.width() - 4;
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= room; };
    if (path.isEmpty() || fits(path))
        return path;

    // A backslash anywhere wins over a slash, so in a mixed path the slashes count as ordinary
    // characters.
    const auto firstOf = [&](qsizetype from) {
        const qsizetype backslash = path.indexOf(QLatin1Char('\\'), from);
        return backslash >= 0 ? backslash : path.indexOf(QLatin1Char('/'), from);
    };
    qsizetype first = firstOf(0);
    qsizetype last = path.lastIndexOf(QLatin1Char('\\'));
    if (last < 0)
        last = path.lastIndexOf(QLatin1Char('/'));
    if (first == 0) {
        // A network path keeps its host: the head runs to the separator after it.
        const qsizetype host = path.indexOf(QLatin1Char('\\'), 1);
        // In \\server\share\file, host is 1 and the next backslash is at 8, so the head becomes
        // \\server\. A path such as /home/user/file has no backslash, and first stays at its
        // leading slash.
        first = host >= 0 ? path.indexOf(QLatin1Char('\\'), host + 1) : path.indexOf(QLatin1Char('/'));
        if (first < 0)
            first = host;
    }
    // Without a separator there is nothing to split at, and the full text is returned even though
    // it is too wide.
    if (first < 0 || last < 0)
        return path;
    if (last < first)
        last = first;

    QString head = path.left(first + 1);
    QString middle = path.mid(first + 1, last - first - 1);
    QString tail = path.mid(last);
    if (last == first)
        tail = path.mid(last + 1);
    // Each turn returns or removes one character, so the loop ends. The middle shrinks from its
    // right end, C:\one\tw...\file.txt down to C:\...\file.txt; only then does the tail lose
    // characters from its front, and last the head from its end. If not even the dots fit, the
    // whole path is returned.
    for (;;) {
        const QString text = head + middle + QStringLiteral("...") + tail;
        if (fits(text))
            return text;
        if (!middle.isEmpty())
            middle.chop(1);
        else if (!tail.isEmpty())
            tail.remove(0, 1);
        else if (!head.isEmpty())
            head.chop(1);
        else
            return path;
    }
}

void CTargetExistsDlg::ShowFile(int nameId, int iconId, int sizeId, int timeId, const QString& file, std::int64_t size,
                                const platform::CTime* time)
{
    for (QLabel* label : findChildren<QLabel*>()) {
        const int id = label->property("controlId").toInt();
        if (id == nameId)
            label->setText(FitPathToControl(*label, file));
        else if (id == iconId)
            label->setPixmap(IconForName(QFileInfo(file).fileName()).pixmap(32, 32));
        else if (id == sizeId)
            label->setText(FormatSize(size));
        else if (id == timeId)
            label->setText(FormatTime(time));
    }
}

void CTargetExistsDlg::OnInit()
{
    ShowFile(1030, 1032, 1038, 1028, m_ExistingFile, m_nExistingSize, m_pExistingTime);
    ShowFile(1031, 1033, 1039, 1029, m_NewFile, m_nNewSize, m_pNewTime);
    // button() returns null for an m_nAction without a radio button; nothing is then checked here,
    // and accept copes with that.
    if (QAbstractButton* chosen = m_pActions->button(m_nAction))
        chosen->setChecked(true);
    m_pAlways->setChecked(m_bAlways);
}

int CTargetExistsDlg::DoModal()
{
    OnInit();
    return exec();
}

void CTargetExistsDlg::OpenModeless()
{
    OnInit();
    show();
}

void CTargetExistsDlg::accept()
{
    // checkedId() is -1 when no button is checked, and that counts as overwrite.
    m_nAction = m_pActions->checkedId() >= 0 ? m_pActions->checkedId() : FILEEXISTS_OVERWRITE;
    m_bAlways = m_pAlways->isChecked();
    s_nDefaultAction = m_nAction;
    // Ticking the box turns the remembered answer on, but leaving it unticked does not turn it
    // off; SetDefaultAction with FILEEXISTS_ASK does that.
    if (m_bAlways)
        s_bHasDefaultAction = true;
    QDialog::accept();
}

void CTargetExistsDlg::reject()
{
    // Closing the dialog answers Skip.
    s_nDefaultAction = FILEEXISTS_SKIP;
    // m_nAction is not changed on this path; ProcessRequest itself maps a result other than
    // Accepted to FILEEXISTS_SKIP.
    QDialog::reject();
}
