/*
 * Runs drags between the local and remote lists, their trees and the queue list. An event filter
 * on the controls' viewports holds back a mouse press, turns a long enough move into BeginDrag and
 * replays the press when no drag follows. BeginDrag asks the source control, draws the drag image
 * and runs the drag loop, during which the same filter sends drag events to Feedback and Drop.
 * Drop describes the release in a CPaneDrop and hands it to the source control, not the target.
 * EndDrag then clears the drag source, the drop target and the highlights.
 */
#include "panes/PaneDragDrop.h"

#include "panes/LocalDownloadPath.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalTreeCtrl.h"
#include "panes/RemoteListCtrl.h"
#include "panes/RemoteListModel.h"
#include "panes/RemoteTreeCtrl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <vector>

#include <unistd.h>

namespace {

// Gives each coordinator in the process its own number, which goes into its drag tokens.
std::atomic<unsigned> g_nNextCoordinator{1};

constexpr int kMaxImageText = 999;
constexpr int kImageOverhang = 50; // how far the image may reach beyond the viewport's right edge

// The translucent mark of a drop highlight; it lets every mouse event through.
class CDropMark : public QWidget {
public:
    explicit CDropMark(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("DropHighlight"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(110);
        painter.fillRect(rect(), fill);
        painter.setPen(palette().color(QPalette::Highlight).darker(130));
        // A one-pixel pen draws the right and bottom edges just outside the given rectangle, so it
        // is shrunk by one to keep the border inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The whole row of `index` in a view's viewport: every column of a details table.
QRect RowRect(const QAbstractItemView* view, const QModelIndex& index)
{
    QRect rect = view->visualRect(index);
    // visualRect covers a single cell, so a tree view needs its other columns joined in: cells
    // from 0 to 99 and from 100 to 159 give a row from 0 to 159. In a list view the one rectangle
    // is already the whole item.
    if (qobject_cast<const QTreeView*>(view) != nullptr) {
        for (int column = 1; column < view->model()->columnCount(); ++column)
            rect = rect.united(view->visualRect(index.siblingAtColumn(column)));
    }
    return rect;
}

// Draws one row (its icon and label) of a drag image; `rect` is in the image's coordinates.
void DrawImageRow(QPainter& painter, const QFont& font, const QIcon& icon, const QString& caption, const QRect& rect,
                  bool iconStyle)
{
    const QString text = caption.left(kMaxImageText);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    if (iconStyle) {
        // The icon is centred above its label. In a cell 100 wide and 80 high at (0, 0) the icon
        // takes x 33 to 64 and y 2 to 33, and the label gets y 35 to 77.
        const QRect iconRect(rect.center().x() - 16, rect.top() + 2, 32, 32);
        icon.paint(&painter, iconRect);
        const QRect label(rect.left() + 2, iconRect.bottom() + 2, rect.width() - 4,
                          rect.bottom() - iconRect.bottom() - 3);
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
        return;
    }
    // A row 20 high gets a 16-pixel icon 2 pixels below its top; a row only 12 high shrinks the
    // icon to 12.
    const int iconSize = std::min(16, rect.height());
    const QRect iconRect(rect.left() + 2, rect.top() + (rect.height() - iconSize) / 2, iconSize, iconSize);
    icon.paint(&painter, iconRect);
    const QRect label(iconRect.right() + 4, rect.top(), rect.right() - iconRect.right() - 4, rect.height() - 1);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, label.width()));
}

QPixmap TransparentPixmap(const QSize& size)
{
    QPixmap pixmap(size);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

// Cleaning serves as the test: a name that CleanName would change in any way is refused, and so is
// an empty one.
bool IsPlainRemoteName(const std::string& name) { return !name.empty() && localdownload::CleanName(name) == name; }

// --- Drop highlight ----------------------------------------------------------------------

void CDropHighlight::Show(QWidget* viewport, const QRect& rect)
{
    if (!m_pMark)
        m_pMark = new CDropMark(viewport); // the viewport owns it; it is kept for the next drag
    else if (m_pMark->parentWidget() != viewport)
        m_pMark->setParent(viewport);
    // setParent hides a widget, and other children of the viewport may lie above the mark, so it
    // is shown and raised every time.
    m_pMark->setGeometry(rect);
    m_pMark->show();
    m_pMark->raise();
}

void CDropHighlight::ShowRow(QAbstractItemView* view, const QModelIndex& index)
{
    Show(view->viewport(), RowRect(view, index));
}

void CDropHighlight::Hide()
{
    if (m_pMark)
        m_pMark->hide();
}

// isHidden looks at the mark's own state, so the mark counts as shown even while the window around
// it is not visible.
bool CDropHighlight::IsShown() const { return m_pMark && !m_pMark->isHidden(); }

QRect CDropHighlight::Rect() const { return m_pMark ? m_pMark->geometry() : QRect(); }

// --- The coordinator -----------------------------------------------------------------------

CPaneDragDrop::CPaneDragDrop(const Controls& controls, std::string& dropTarget, QObject* parent)
    : QObject(parent), m_Controls(controls), m_DropTarget(dropTarget), m_nId(g_nNextCoordinator++)
{
    // A list has two viewports, one for details and one for icons. Both get the same tag, so
    // switching the view needs no new filter. Controls that are null are left out.
    if (m_Controls.localList) {
        Watch(m_Controls.localList->DetailsView()->viewport(), Control::LocalList);
        Watch(m_Controls.localList->IconView()->viewport(), Control::LocalList);
    }
    if (m_Controls.remoteList) {
        Watch(m_Controls.remoteList->DetailsView()->viewport(), Control::RemoteList);
        Watch(m_Controls.remoteList->IconView()->viewport(), Control::RemoteList);
    }
    if (m_Controls.localTree)
        Watch(m_Controls.localTree->viewport(), Control::LocalTree);
    if (m_Controls.remoteTree)
        Watch(m_Controls.remoteTree->viewport(), Control::RemoteTree);
    if (m_Controls.queueList)
        Watch(m_Controls.queueList->viewport(), Control::QueueList);
}

CPaneDragDrop::~CPaneDragDrop() = default;

void CPaneDragDrop::Watch(QWidget* viewport, Control control)
{
    // Qt delivers drag events to widgets that accept drops. The property lets ControlOf tell from
    // the viewport alone which control an event belongs to.
    viewport->setAcceptDrops(true);
    viewport->setProperty("paneDragControl", static_cast<int>(control));
    // Filters installed last run first: pane drags are seen before the control's own filter.
    viewport->installEventFilter(this);
}

CPaneDragDrop::Control CPaneDragDrop::ControlOf(const QObject* viewport) const
{
    const QVariant control = viewport->property("paneDragControl");
    return control.isValid() ? static_cast<Control>(control.toInt()) : Control::None;
}

// Names the control a drag comes from. The queue list is not matched, because no drag starts
// there: BeginDrag refuses it through its default branch.
CPaneDragDrop::Control CPaneDragDrop::ControlOfWidget(const QWidget* widget) const
{
    if (widget == nullptr)
        return Control::None;
    if (widget == m_Controls.localList)
        return Control::LocalList;
    if (widget == m_Controls.localTree)
        return Control::LocalTree;
    if (widget == m_Controls.remoteList)
        return Control::RemoteList;
    if (widget == m_Controls.remoteTree)
        return Control::RemoteTree;
    return Control::None;
}

QWidget* CPaneDragDrop::WidgetOf(Control control) const
{
    switch (control) {
    case Control::LocalList:
        return m_Controls.localList;
    case Control::LocalTree:
        return m_Controls.localTree;
    case Control::RemoteList:
        return m_Controls.remoteList;
    case Control::RemoteTree:
        return m_Controls.remoteTree;
    case Control::QueueList:
        return m_Controls.queueList;
    case Control::None:
        break;
    }
    return nullptr;
}

// Process id, coordinator number and drag serial together name one drag: "4711 1 3" is followed by
// "4711 1 4" for the next drag of the same coordinator.
QByteArray CPaneDragDrop::Token() const
{
    return QStringLiteral("%1 %2 %3").arg(::getpid()).arg(m_nId).arg(m_nDragSerial).toLatin1();
}

// Only the token travels with the drag, no paths; Drop turns to the source control for the items.
std::unique_ptr<QMimeData> CPaneDragDrop::MakeMimeData() const
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kMimeType), Token());
    return data;
}

bool CPaneDragDrop::IsOwnDrag(const QMimeData* data) const
{
    // A token of another process, another window or an ended drag names nothing here.
    return m_pDragSource != nullptr && data != nullptr && data->data(QString::fromLatin1(kMimeType)) == Token();
}

// --- Starting ------------------------------------------------------------------------------

QPixmap CPaneDragDrop::CreateListDragImage(QAbstractItemView* view, QPoint& topLeft)
{
    // A null image, returned when there is nothing to draw, makes BeginDrag give up the drag.
    QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
    if (selection == nullptr || !selection->hasSelection())
        return {};
    const QRect page = view->viewport()->rect();
    const int right = view->viewport()->width() + kImageOverhang;
    std::vector<std::pair<QModelIndex, QRect>> rows;
    QRect joined;
    for (const QModelIndex& index : selection->selectedRows(0)) {
        QRect rect = RowRect(view, index);
        if (!rect.isValid() || !rect.intersects(page))
            continue; // only the rows on the visible page are imaged
        // Rows are clipped on both sides: in a viewport 400 wide, a row from -30 to 900 becomes
        // one from 0 to 450.
        rect.setLeft(std::max(0, rect.left()));
        rect.setRight(std::min(right, rect.right()));
        if (rect.width() <= 0)
            continue;
        rows.emplace_back(index, rect);
        joined = joined.united(rect);
    }
    if (rows.empty())
        return {};
    // The image spans all the collected rows; unselected rows between them stay transparent.
    QPixmap image = TransparentPixmap(joined.size());
    QPainter painter(&image);
    QFont font = view->font();
    font.setStyleStrategy(QFont::NoAntialias);
    const auto* list = qobject_cast<const QListView*>(view);
    const bool iconStyle = list != nullptr && list->viewMode() == QListView::IconMode;
    for (const auto& [index, rect] : rows)
        DrawImageRow(painter, font, index.data(Qt::DecorationRole).value<QIcon>(),
                     index.data(Qt::DisplayRole).toString(), rect.translated(-joined.topLeft()), iconStyle);
    // This is in viewport coordinates like the press position, so BeginDrag can subtract the two
    // for the hot spot: a press at (60, 45) on an image at (0, 40) gives (60, 5).
    topLeft = joined.topLeft();
    return image;
}

QPixmap CPaneDragDrop::CreateTreeDragImage(QTreeWidget* tree, QTreeWidgetItem* item, QPoint& topLeft)
{
    if (tree == nullptr || item == nullptr)
        return {};
    QRect rect = tree->visualItemRect(item);
    if (!rect.isValid())
        return {};
    rect.setLeft(std::max(0, rect.left() - 20)); // the icon sits left of the label
    rect.setRight(std::min(tree->viewport()->width() + kImageOverhang, rect.right()));
    QPixmap image = TransparentPixmap(rect.size());
    QPainter painter(&image);
    QFont font = tree->font();
    font.setStyleStrategy(QFont::NoAntialias);
    DrawImageRow(painter, font, item->icon(0), item->text(0), QRect(QPoint(0, 0), rect.size()), false);
    topLeft = rect.topLeft();
    return image;
}

// Starts a drag from `start`, a position in the source's viewport, and returns true only after the
// drag has ended. A second drag is refused while one runs. A list needs a selected row and a tree
// an item under `start`, and the control must then agree in its OnBeginDrag. After false, OnMouse
// gives the held press back to the view.
bool CPaneDragDrop::BeginDrag(QWidget* source, const QPoint& start)
{
    if (m_pDragSource != nullptr)
        return false;
    QPixmap image;
    QPoint topLeft;
    switch (ControlOfWidget(source)) {
    case Control::LocalList:
        if (m_Controls.localList->SelectedRows().empty() || !m_Controls.localList->OnBeginDrag(start))
            return false;
        image = CreateListDragImage(m_Controls.localList->CurrentView(), topLeft);
        break;
    case Control::RemoteList:
        if (m_Controls.remoteList->SelectedRows().empty() || !m_Controls.remoteList->OnBeginDrag(start))
            return false;
        image = CreateListDragImage(static_cast<QAbstractItemView*>(m_Controls.remoteList->ActiveView()), topLeft);
        break;
    case Control::LocalTree: {
        QTreeWidgetItem* item = m_Controls.localTree->itemAt(start);
        if (item == nullptr || !m_Controls.localTree->OnBeginDrag(item))
            return false;
        image = CreateTreeDragImage(m_Controls.localTree, item, topLeft);
        break;
    }
    case Control::RemoteTree: {
        QTreeWidgetItem* item = m_Controls.remoteTree->itemAt(start);
        if (item == nullptr || !m_Controls.remoteTree->OnBeginDrag(item))
            return false;
        image = CreateTreeDragImage(m_Controls.remoteTree, item, topLeft);
        break;
    }
    default:
        return false;
    }
    // The control has already agreed in OnBeginDrag, so even a drag that never starts must be
    // ended, for the trees to forget their item.
    if (image.isNull()) {
        EndDrag();
        return false;
    }
    // Raised before MakeMimeData builds the token, so data left from an earlier drag no longer
    // match.
    ++m_nDragSerial;
    // Must be set before the loop runs, since IsOwnDrag, Feedback and Drop read it while the drag
    // is under way.
    m_pDragSource = source;
    // The drag belongs to the source control; Qt's drag loop deletes it once it is done.
    QPointer<QDrag> drag = new QDrag(source);
    // The drag takes ownership of the data.
    drag->setMimeData(MakeMimeData().release());
    drag->setPixmap(image);
    drag->setHotSpot(start - topLeft);
    // A function in m_RunDrag takes the place of exec, which blocks until the drag is over and
    // handles the drag events meanwhile.
    if (m_RunDrag)
        m_RunDrag(*drag);
    else
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // The guarded pointer is null by now if the drag was already deleted.
    if (drag)
        drag->deleteLater();
    // Whatever ended the drag (a drop anywhere, Escape, a lost grab), it is over now.
    EndDrag();
    return true;
}

// Runs after a drag and after a start that got no image. The serial stays as it is, so it is the
// cleared source that makes IsOwnDrag refuse the ended drag's token.
void CPaneDragDrop::EndDrag()
{
    ClearAllHighlights();
    m_DropTarget.clear();
    if (m_Controls.localTree)
        m_Controls.localTree->OnDragFinished();
    if (m_Controls.remoteTree)
        m_Controls.remoteTree->OnDragFinished();
    m_pDragSource = nullptr;
}

// --- The mouse gesture ---------------------------------------------------------------------

bool CPaneDragDrop::OnMouse(QWidget* viewport, Control control, QEvent* event)
{
    // A replayed press must pass through, or it would be held again and never reach the view.
    if (m_bReplaying || control == Control::QueueList)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    auto* view = qobject_cast<QAbstractItemView*>(viewport->parentWidget());
    if (view == nullptr)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Whatever the last press left is dropped first, since its release may not have come here.
        m_pPressViewport = nullptr;
        m_pHeldPress.reset();
        m_bDragTried = false;
        // Presses with Shift or Ctrl change a list's selection, so the view gets them at once.
        // With no press viewport set, the moves that follow are not taken for a drag either.
        if (mouse->button() != Qt::LeftButton || (mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            return false;
        const QModelIndex index = view->indexAt(pos);
        const bool tree = control == Control::LocalTree || control == Control::RemoteTree;
        // A tree finds an index anywhere along the row, also in the indent and on the expand
        // arrow. Such a press is left to the view, so that branches still open and close.
        if (!index.isValid() || (tree && !view->visualRect(index).contains(pos)))
            return false;
        m_pPressViewport = viewport;
        m_PressPos = pos;
        // A press on a tree item or on a selected row waits: choosing it at once would change
        // the folder (tree) or drop the other selected rows (list) before a drag can start.
        if (tree || view->selectionModel()->isSelected(index)) {
            m_pHeldPress.reset(mouse->clone());
            return true;
        }
        // An unselected row takes its press now, so it is selected by the time a drag starts and
        // BeginDrag finds a row to carry.
        return false;
    }
    case QEvent::MouseMove: {
        if (m_pPressViewport != viewport || !(mouse->buttons() & Qt::LeftButton))
            return false;
        // Until the release the moves stay away from the view, which would start a drag or a
        // selection of its own.
        if (m_bDragTried || (pos - m_PressPos).manhattanLength() < QApplication::startDragDistance())
            return true;
        // One press gets one attempt, whether or not it succeeds. With a start distance of 10, a
        // move from (50, 50) to (54, 55) counts 9 and still waits, while one to (55, 55) counts 10
        // and gets here.
        m_bDragTried = true;
        // Taken out of the member before BeginDrag blocks, so that a release arriving during the
        // drag finds no press to replay.
        std::unique_ptr<QEvent> held = std::move(m_pHeldPress);
        // The press position is passed, not the current one: the item first pressed is dragged
        // even if the pointer is already over its neighbour. If the drag is refused, the view gets
        // its press now.
        if (!BeginDrag(WidgetOf(control), m_PressPos) && held)
            Replay(viewport, *held);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        std::unique_ptr<QEvent> held = std::move(m_pHeldPress);
        const bool mine = m_pPressViewport == viewport;
        m_pPressViewport = nullptr;
        m_bDragTried = false;
        if (mine && held)
            Replay(viewport, *held); // no drag followed: the view gets its press after all
        // The release goes on to the view after the replayed press, so the view sees a complete
        // click.
        return false;
    }
    default:
        return false;
    }
}

void CPaneDragDrop::Replay(QWidget* viewport, QEvent& press)
{
    // sendEvent returns only after the press has been handled, so the flag can be cleared right
    // behind it.
    m_bReplaying = true;
    QCoreApplication::sendEvent(viewport, &press);
    m_bReplaying = false;
}

// --- Feedback and drop ---------------------------------------------------------------------

void CPaneDragDrop::ClearHighlights(bool localList, bool localTree, bool remoteList, bool remoteTree)
{
    if (localList && m_Controls.localList)
        m_Controls.localList->ClearDropHighlight();
    if (localTree && m_Controls.localTree)
        m_Controls.localTree->SetDropHighlight(nullptr);
    if (remoteList && m_Controls.remoteList)
        m_Controls.remoteList->ClearDropHighlight();
    if (remoteTree && m_Controls.remoteTree)
        m_Controls.remoteTree->ClearDropHighlight();
}

bool CPaneDragDrop::Feedback(Control target, const QPoint& globalPos)
{
    // The source decides together with the target, since some pairs are refused whatever lies
    // under the pointer.
    const Control source = ControlOfWidget(m_pDragSource);
    // A folder of the remote tree can only move inside the remote tree. Over the remote
    // list a release would do nothing, so the list shows no drop either.
    if (source == Control::RemoteTree && target != Control::RemoteTree) {
        ClearAllHighlights();
        return false;
    }
    switch (target) {
    case Control::QueueList:
        // The queue list has no highlight of its own and takes the drag wherever the pointer is; a
        // remote tree folder was already refused above.
        ClearAllHighlights();
        return true;
    case Control::LocalList:
        // The flag left false in these calls is the target's own: its DragOver decides about that
        // highlight, while marks on the other controls go away.
        ClearHighlights(false, true, true, true);
        return m_Controls.localList->DragOver(m_pDragSource, globalPos);
    case Control::RemoteList:
        ClearHighlights(true, true, false, true);
        return m_Controls.remoteList->DragOver(m_pDragSource, globalPos);
    case Control::RemoteTree:
        ClearHighlights(true, true, true, false);
        return m_Controls.remoteTree->DragOver(m_pDragSource, globalPos);
    case Control::LocalTree:
        ClearHighlights(true, false, true, true);
        return m_Controls.localTree->DragOver(m_pDragSource, globalPos);
    case Control::None:
        break;
    }
    ClearAllHighlights();
    return false;
}

void CPaneDragDrop::Drop(Control target, const QPoint& globalPos)
{
    const Control source = ControlOfWidget(m_pDragSource);
    // Feedback runs once more for the release position, so the target control has seen that
    // position before its drop path is read below.
    if (!Feedback(target, globalPos)) {
        ClearAllHighlights();
        return;
    }
    CPaneDrop drop;
    drop.globalPos = globalPos;
    drop.localList = m_Controls.localList;
    drop.localTree = m_Controls.localTree;
    drop.remoteList = m_Controls.remoteList;
    drop.remoteTree = m_Controls.remoteTree;
    // A drop from the local side on the remote list or the queue list does nothing while the
    // remote list has no rows.
    const bool rowsShown = m_Controls.remoteList != nullptr && m_Controls.remoteList->Model()->RowCount() > 0;
    bool act = false;
    if (source == Control::LocalList || source == Control::LocalTree) {
        const bool fromList = source == Control::LocalList;
        switch (target) {
        case Control::RemoteList:
            drop.dropTarget = m_Controls.remoteList->GetDropTargetPath();
            act = rowsShown;
            break;
        case Control::RemoteTree:
            drop.dropTarget = m_Controls.remoteTree->GetDropTargetPath().Serialize();
            // The remote tree needs a target path, while the remote list's path is passed on even
            // when it is empty.
            act = !drop.dropTarget.empty();
            break;
        case Control::QueueList:
            drop.kind = DROPKIND_ADDTOQUEUE;
            act = rowsShown;
            break;
        case Control::LocalList:
            // A drop on the control it came from is OWNCTRL, one on the other local control
            // SIBLINGCTRL: list to list is the first, tree to list the second.
            drop.kind = fromList ? DROPKIND_OWNCTRL : DROPKIND_SIBLINGCTRL;
            act = true;
            break;
        case Control::LocalTree:
            drop.kind = fromList ? DROPKIND_SIBLINGCTRL : DROPKIND_OWNCTRL;
            act = true;
            break;
        case Control::None:
            break;
        }
    } else if (source == Control::RemoteList) {
        // Rows of the remote list may go to any of the controls. A local target gets a path and
        // leaves the kind at its default; the others are told apart by kind alone.
        act = true;
        switch (target) {
        case Control::LocalList:
            drop.dropTarget = m_Controls.localList->GetDropTargetPath();
            break;
        case Control::LocalTree:
            drop.dropTarget = m_Controls.localTree->GetDropTargetPath();
            break;
        case Control::QueueList:
            drop.kind = DROPKIND_ADDTOQUEUE;
            break;
        case Control::RemoteList:
            drop.kind = DROPKIND_OWNCTRL;
            break;
        case Control::RemoteTree:
            drop.kind = DROPKIND_SIBLINGCTRL;
            break;
        case Control::None:
            act = false;
            break;
        }
    } else if (source == Control::RemoteTree) {
        // Feedback has already refused the other targets. Kind and path stay as CPaneDrop sets
        // them.
        act = target == Control::RemoteTree;
    }
    if (act) {
        // The path is held here while OnDragEnd runs and emptied again below.
        m_DropTarget = drop.dropTarget;
        switch (source) {
        case Control::LocalList:
            m_Controls.localList->OnDragEnd(drop);
            break;
        case Control::LocalTree:
            m_Controls.localTree->OnDragEnd(drop);
            break;
        case Control::RemoteList:
            m_Controls.remoteList->OnDragEnd(drop);
            break;
        case Control::RemoteTree:
            m_Controls.remoteTree->OnDragEnd(drop);
            break;
        default:
            break;
        }
    }
    ClearAllHighlights();
    m_DropTarget.clear();
}

// Returning true keeps an event from the control's own handlers; false lets it go on to them.
// Viewports without a tag are not handled here.
bool CPaneDragDrop::eventFilter(QObject* watched, QEvent* event)
{
    const Control control = ControlOf(watched);
    if (control == Control::None)
        return QObject::eventFilter(watched, event);
    auto* viewport = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return OnMouse(viewport, control, event);
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!drag->mimeData()->hasFormat(QString::fromLatin1(kMimeType)))
            return false; // files from the desktop: the control's own business
        // Pane data whose token is not that of the running drag, for example from a second window,
        // are refused and also kept from the control.
        if (!IsOwnDrag(drag->mimeData())) {
            drag->ignore();
            return true;
        }
        const bool takes = Feedback(control, viewport->mapToGlobal(drag->position().toPoint()));
        // An enter is accepted even where a release would do nothing, so the action has to say
        // whether the target takes the drag.
        drag->setDropAction(takes ? Qt::CopyAction : Qt::IgnoreAction);
        // The enter is always taken, or the moves that follow would never come here.
        if (takes || event->type() == QEvent::DragEnter)
            drag->accept();
        else
            drag->ignore();
        return true;
    }
    case QEvent::DragLeave:
        // Only the control being left loses its highlight, and the leave still reaches that
        // control.
        if (m_pDragSource != nullptr)
            ClearHighlights(control == Control::LocalList, control == Control::LocalTree,
                            control == Control::RemoteList, control == Control::RemoteTree);
        return false;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasFormat(QString::fromLatin1(kMimeType)))
            return false;
        if (!IsOwnDrag(drop->mimeData())) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // This runs inside the drag that BeginDrag started, so the source is still set; EndDrag
        // follows once the loop returns.
        Drop(control, viewport->mapToGlobal(drop->position().toPoint()));
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
