/*
 * Presents a set of option pages in one dialog, with a tree to choose a page, a painted caption
 * and a scrolling area for the page itself. Pages are registered with AddPage, then DoModal or
 * OpenModeless runs OnInitDialog, which builds the tree and shows the start page or else the
 * first. A page's window is created when ShowPage first needs it and is then hidden and shown
 * again, so OK and Cancel skip pages that were not visited. m_nCurrentPage is an index into
 * m_Pages, and the tree items carry such an index as well.
 */
#include "dialogs/SAPrefsDlg.h"

#include "ResourceText.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kTreeId = 1126;
constexpr int kCaptionId = 1000;
constexpr int kFrameId = 1020;
constexpr int kHelpId = 1129;
constexpr int kEntryRole = Qt::UserRole + 1;

// The area the pages are shown in: as large as the largest page in the program's own
// texts, within the screen.
QSize PageAreaSize()
{
    // A screen with 1920 by 1080 available leaves 720 by 640; one with 640 by 480 allows 380 by
    // 360, which the lower limit raises to 470 by 390.
    QSize size(720, 640);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() - QSize(260, 120));
    return size.expandedTo(QSize(470, 390));
}

} // namespace

CPrefsCaptionCtrl::CPrefsCaptionCtrl(QWidget* parent) : QWidget(parent), m_TextColour(palette().color(QPalette::Button))
{
    setProperty("controlId", kCaptionId);
    setMinimumHeight(22);
}

void CPrefsCaptionCtrl::SetTitle(const QString& title)
{
    m_Title = title;
    update();
}

// Divides the width into about 128 bands, 5 pixels each at a width of 640; the minimum of 1 keeps
// the loop in paintEvent moving when the width is below 128.
int CPrefsCaptionCtrl::BandWidth(int width) { return std::max(1, width / 128); }

void CPrefsCaptionCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int width = this->width();
    const int height = this->height();
    const QColor face = palette().color(QPalette::Button);
    // Darkens with the square of the distance from the right edge, in bands.
    const int step = BandWidth(width);
    int x = width;
    const auto shade = [&](int component, int distance) {
        // At half the width a component of 240 loses a quarter and becomes 180. The product needs
        // 64 bits: at a distance of 3000 and a component of 255 it passes the range of a 32-bit
        // int.
        const long long squared = static_cast<long long>(distance) * distance;
        return static_cast<int>(component - squared * component / (static_cast<long long>(width) * width));
    };
    while (x > step) {
        x -= step;
        const int distance = width - x;
        painter.fillRect(
            x, 0, step, height,
            QColor(shade(face.red(), distance), shade(face.green(), distance), shade(face.blue(), distance)));
    }
    painter.fillRect(0, 0, x, height, Qt::black);

    QFont constantFont(m_FontName);
    constantFont.setPixelSize(18);
    constantFont.setBold(true);
    painter.setFont(constantFont);
    const QRect textRect = rect().adjusted(0, 0, -5, 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawText(textRect.translated(1, 1), Qt::AlignRight | Qt::AlignVCenter, m_ConstantText);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, m_ConstantText);

    // Without a font name the parent's font is used as it is, so the control needs a parent;
    // height and weight apply to a named font.
    QFont titleFont = m_FontName.isEmpty() ? parentWidget()->font() : QFont(m_FontName);
    if (!m_FontName.isEmpty()) {
        titleFont.setPixelSize(m_nFontHeight);
        titleFont.setWeight(m_nFontWeight >= 700 ? QFont::Bold : QFont::Normal);
    }
    painter.setFont(titleFont);
    painter.setPen(m_TextColour);
    painter.drawText(rect().adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_Title);
}

CSAPrefsSubDlg::~CSAPrefsSubDlg() { delete m_Window.data(); }

void CSAPrefsSubDlg::Create(QWidget* parent)
{
    auto* window = new QWidget(parent);
    window->setProperty("templateId", m_nId);
    // Set before BuildWindow, because Control finds nothing while m_Window is null.
    m_Window = window;
    BuildWindow(window);
}

QWidget* CSAPrefsSubDlg::Control(int controlId) const
{
    if (!m_Window)
        return nullptr;
    // The search includes nested widgets, such as those in group boxes. A widget without a
    // controlId reads as 0, so 0 cannot serve as an id.
    for (QWidget* child : m_Window->findChildren<QWidget*>()) {
        if (child->property("controlId").toInt() == controlId)
            return child;
    }
    return nullptr;
}

CSAPrefsDlg::CSAPrefsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Morovanta Options"));
    setProperty("templateId", 122);
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    m_Tree = new QTreeWidget(this);
    m_Tree->setProperty("controlId", kTreeId);
    m_Tree->header()->hide();
    m_Tree->setRootIsDecorated(true);
    m_Tree->setMinimumWidth(180);
    left->addWidget(m_Tree, 1);
    auto* buttons = new QFrame(this);
    buttons->setFrameShape(QFrame::StyledPanel);
    auto* buttonColumn = new QVBoxLayout(buttons);
    m_Ok = new QPushButton(QStringLiteral("OK"), buttons);
    m_Ok->setProperty("controlId", 1);
    m_Ok->setDefault(true);
    m_Cancel = new QPushButton(QStringLiteral("Cancel"), buttons);
    m_Cancel->setProperty("controlId", 2);
    m_Help = new QPushButton(QStringLiteral("Help"), buttons);
    m_Help->setProperty("controlId", kHelpId);
    for (QPushButton* button : {m_Ok, m_Cancel, m_Help})
        buttonColumn->addWidget(button);
    left->addWidget(buttons);
    layout->addLayout(left);

    auto* right = new QVBoxLayout;
    m_Caption = new CPrefsCaptionCtrl(this);
    right->addWidget(m_Caption);
    m_Frame = new QFrame(this);
    m_Frame->setProperty("controlId", kFrameId);
    m_Frame->setFrameShape(QFrame::Box);
    // One size for every page, so the dialog does not change size from page to page; a
    // page larger than the area (a long translation, a large font) scrolls inside it.
    m_Frame->setMinimumSize(PageAreaSize());
    auto* frameLayout = new QVBoxLayout(m_Frame);
    frameLayout->setContentsMargins(2, 2, 2, 2);
    auto* scroll = new QScrollArea(m_Frame);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_PageArea = new QWidget;
    auto* pageLayout = new QVBoxLayout(m_PageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_PageArea);
    frameLayout->addWidget(scroll);
    right->addWidget(m_Frame, 1);
    layout->addLayout(right, 1);

    connect(m_Ok, &QPushButton::clicked, this, &CSAPrefsDlg::accept);
    connect(m_Cancel, &QPushButton::clicked, this, &CSAPrefsDlg::reject);
    connect(m_Help, &QPushButton::clicked, this, [this] { OnHelp(); });
    connect(m_Tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) { OnSelectionChanged(item); });
}

CSAPrefsDlg::~CSAPrefsDlg() = default;

bool CSAPrefsDlg::AddPage(CSAPrefsSubDlg& page, const QString& title, CSAPrefsSubDlg* parent)
{
    // The tree is built when the dialog opens, so later pages are refused. The entry stores the
    // page's address, so the page has to outlive the dialog's use of it.
    if (m_bOpened)
        return false;
    m_Pages.push_back(std::make_unique<PrefsPageEntry>(PrefsPageEntry{&page, page.m_nId, parent, title}));
    return true;
}

void CSAPrefsDlg::OnInitDialog()
{
    m_bOpened = true;
    if (!m_Title.isEmpty())
        setWindowTitle(m_Title);
    m_Caption->m_TextColour = palette().color(QPalette::Button);
    m_Caption->m_nFontWeight = 700;
    m_Caption->m_nFontHeight = 14;
    const QString font = resources::Text(3104);
    m_Caption->m_FontName = font.isEmpty() ? QStringLiteral("Verdana") : font;
    m_Caption->m_ConstantText = m_CaptionText;
    for (std::size_t index = 0; index < m_Pages.size(); ++index) {
        PrefsPageEntry& entry = *m_Pages[index];
        // The parent is found only if it was added before this page; otherwise the page goes to
        // the top level.
        QTreeWidgetItem* parentItem = FindTreeItem(entry.m_pParent);
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(m_Tree);
        item->setText(0, entry.m_Title);
        item->setData(0, kEntryRole, static_cast<int>(index));
        if (parentItem)
            parentItem->setExpanded(true);
        m_PageItems[entry.m_pPage] = item;
    }
    if (m_pStartPage) {
        const int index = IndexOf(m_pStartPage);
        ShowPage(index);
        m_nCurrentPage = index;
    } else if (ShowPage(0)) {
        m_nCurrentPage = 0;
    }
}

// Shows the page at index, creating its window on first use. The page to hide is taken from
// m_nCurrentPage, which this method leaves alone: callers set it afterwards. With an index out of
// range the old page is already hidden and the caption cleared when it returns false.
bool CSAPrefsDlg::ShowPage(int index)
{
    m_Caption->SetTitle(QString());
    const int count = static_cast<int>(m_Pages.size());
    if (m_nCurrentPage >= 0 && m_nCurrentPage < count && m_Pages[m_nCurrentPage]->m_pPage->WindowExists())
        m_Pages[m_nCurrentPage]->m_pPage->Window()->hide();
    if (index < 0 || index >= count || !m_Pages[index]->m_pPage)
        return false;
    PrefsPageEntry& entry = *m_Pages[index];
    m_Caption->SetTitle(entry.m_Title);
    if (!entry.m_pPage->WindowExists()) {
        entry.m_pPage->Create(m_PageArea);
        m_PageArea->layout()->addWidget(entry.m_pPage->Window());
        entry.m_pPage->Window()->installEventFilter(this);
    }
    QWidget* window = entry.m_pPage->Window();
    window->show();
    // A field that a check has just refused keeps the focus.
    if (!window->isAncestorOf(focusWidget()))
        window->setFocus();
    if (QTreeWidgetItem* item = FindTreeItem(entry.m_pPage)) {
        // Setting the item with signals on would call OnSelectionChanged while m_nCurrentPage
        // still names the old page, and queue a second showing.
        const QSignalBlocker quiet(m_Tree);
        m_Tree->setCurrentItem(item);
    }
    return true;
}

bool CSAPrefsDlg::ShowPage(CSAPrefsSubDlg* page)
{
    const int index = IndexOf(page);
    if (index < 0)
        return false;
    ShowPage(index);
    m_nCurrentPage = index;
    return true;
}

CSAPrefsSubDlg* CSAPrefsDlg::GetCurrentPage() const
{
    if (m_nCurrentPage < 0 || m_nCurrentPage >= static_cast<int>(m_Pages.size()))
        return nullptr;
    return m_Pages[m_nCurrentPage]->m_pPage;
}

QTreeWidgetItem* CSAPrefsDlg::FindTreeItem(CSAPrefsSubDlg* page) const
{
    const auto found = m_PageItems.find(page);
    return found == m_PageItems.end() ? nullptr : found->second;
}

int CSAPrefsDlg::IndexOf(const CSAPrefsSubDlg* page) const
{
    for (std::size_t index = 0; index < m_Pages.size(); ++index) {
        if (m_Pages[index]->m_pPage == page)
            return static_cast<int>(index);
    }
    return -1;
}

void CSAPrefsDlg::OnSelectionChanged(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const int index = item->data(0, kEntryRole).toInt();
    if (index < 0 || index >= static_cast<int>(m_Pages.size()) || index == m_nCurrentPage)
        return;
    // Changed after the tree has finished its own selection handling.
    QMetaObject::invokeMethod(
        this,
        [this, index] {
            if (ShowPage(index))
                m_nCurrentPage = index;
        },
        Qt::QueuedConnection);
}

// Works in two passes so that a refusal leaves OnOK uncalled everywhere: if the third visited page
// fails its check, the first two have not been told to finish. The refused page is brought to the
// front and the dialog stays open.
bool CSAPrefsDlg::EndOK()
{
    for (const auto& entry : m_Pages) {
        if (entry->m_pPage->WindowExists() && !entry->m_pPage->UpdateData(true)) {
            ShowPage(entry->m_pPage);
            return false;
        }
    }
    for (const auto& entry : m_Pages) {
        if (entry->m_pPage->WindowExists())
            entry->m_pPage->OnOK();
    }
    return true;
}

// Calls the base class by name, because accept() is overridden to come back here and would recurse
// without end.
void CSAPrefsDlg::OnOK()
{
    if (EndOK())
        QDialog::accept();
}

void CSAPrefsDlg::OnHelp() {}

void CSAPrefsDlg::accept() { OnOK(); }

// Escape and closing the window also arrive here in Qt, so the pages are told of the cancel in
// those cases too.
void CSAPrefsDlg::reject()
{
    for (const auto& entry : m_Pages) {
        if (entry->m_pPage->WindowExists())
            entry->m_pPage->OnCancel();
    }
    QDialog::reject();
}

// ShowPage installs this filter on each page window. A key press that a field ignores travels up
// to that window, where Escape is stopped before the dialog sees it. The dialog has a templateId
// too, which is why it is excluded by comparison.
bool CSAPrefsDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Escape typed inside a page does not close the dialog.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        watched->property("templateId").isValid() && watched != this) {
        event->accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Call once per dialog, since OnInitDialog adds tree items each time. The results 1 and 2 equal
// the controlIds of the OK and Cancel buttons.
int CSAPrefsDlg::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? 1 : 2;
}

// Returns while the dialog is still open, so the dialog object has to be kept alive by its owner.
void CSAPrefsDlg::OpenModeless()
{
    OnInitDialog();
    show();
}
