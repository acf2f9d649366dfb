/*
 * Runs a modal Qt folder picker and keeps the picked path. The dialog object lives only inside
 * DoModal, and m_pDialog tells the other methods whether it is open: owner and title can change
 * only before, selection and status text only during that time. Subclasses hook in through OnInit
 * and OnSelChanged, which DoModal calls or connects.
 */
#include "dialogs/FolderBrowseDlg.h"

#include "StringTable.h"
#include "ResourceText.h"

#include <QFileDialog>
#include <QFontMetrics>

CFolderBrowseDlg::CFolderBrowseDlg(QWidget* owner, unsigned int titleId) : m_pOwner(owner) { SetTitle(titleId); }

// The destructor is pure virtual but still needs a body, because the destructors of subclasses
// call it.
CFolderBrowseDlg::~CFolderBrowseDlg() = default;

void CFolderBrowseDlg::SetOwner(QWidget* owner)
{
    if (m_pDialog == nullptr)
        m_pOwner = owner;
}

void CFolderBrowseDlg::SetTitle(const QString& title)
{
    if (m_pDialog == nullptr)
        m_Title = title;
}

// Returns false and keeps the old title for id 0 or an id without a string.
bool CFolderBrowseDlg::SetTitle(unsigned int titleId)
{
    if (titleId == 0 || !resources::HasString(titleId))
        return false;
    SetTitle(resources::Text(titleId));
    return true;
}

bool CFolderBrowseDlg::DoModal()
{
    QFileDialog dialog(m_pOwner, m_Title);
    dialog.setObjectName(QStringLiteral("FolderBrowseDlg"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Set before OnInit, since SetSelection and SetStatusText do nothing while it is null.
    m_pDialog = &dialog;
    QObject::connect(&dialog, &QFileDialog::currentChanged, [this](const QString& path) { OnSelChanged(path); });
    OnInit();
    const bool picked = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // m_Path keeps its earlier value when nothing was picked.
    if (picked)
        m_Path = dialog.selectedFiles().front();
    // The dialog is a local object, so the pointer must not outlive this call.
    m_pDialog = nullptr;
    return picked;
}

void CFolderBrowseDlg::SetSelection(const QString& path)
{
    if (m_pDialog != nullptr) {
        m_pDialog->setDirectory(path);
        m_pDialog->selectFile(path);
    }
}

void CFolderBrowseDlg::SetStatusText(const QString& path)
{
    if (m_pDialog != nullptr)
        m_StatusText = ShortenPath(path);
}

QString CFolderBrowseDlg::ShortenPath(const QString& path) const
{
    if (path.isEmpty() || m_pDialog == nullptr)
        return path;
    // Leaves 20 pixels free on each side: a dialog 500 wide gives the text 460.
    return ShortenPath(path, m_pDialog->width() - 2 * 20, QFontMetrics(m_pDialog->font()));
}

QString CFolderBrowseDlg::ShortenPath(const QString& path, int width, const QFontMetrics& metrics)
{
    if (path.isEmpty() || metrics.horizontalAdvance(path) <= width)
        return path;
    int first = path.indexOf('/');
    const int last = path.lastIndexOf('/');
    // A path from the root keeps its first folder in the head.
    if (first == 0)
        first = path.indexOf('/', 1);
    // Without a middle part between two separators the path comes back whole, even if it is too
    // wide.
    if (first < 0 || last < 0 || first >= last)
        return path;
    // "/srv/data/logs/a.txt" splits into "/srv/", "data/logs" and "/a.txt"; the first attempts are
    // "/srv/data/logs.../a.txt" and "/srv/data/log.../a.txt".
    QString head = path.left(first + 1);
    QString middle = path.mid(first + 1, last - first - 1);
    QString tail = path.mid(last);
    for (;;) {
        const QString text = head + middle + QStringLiteral("...") + tail;
        if (metrics.horizontalAdvance(text) <= width)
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

CInitialFolderBrowseDlg::CInitialFolderBrowseDlg(QWidget* owner, unsigned int titleId)
    : CFolderBrowseDlg(owner, titleId)
{}

CInitialFolderBrowseDlg::~CInitialFolderBrowseDlg() = default;

void CInitialFolderBrowseDlg::OnInit()
{
    SetSelection(m_InitialFolder);
    SetStatusText(m_InitialFolder);
}

void CInitialFolderBrowseDlg::OnSelChanged(const QString& path) { SetStatusText(path); }
