#pragma once

// Drag and drop between the file panes.
//
// The main window runs every drag between its four file controls (local list, local tree,
// remote list, remote tree) and onto the transfer queue. CPaneDragDrop watches the
// controls' views: when the mouse drags selected rows (or a tree item) far enough, it asks
// the control whether a drag may start, builds the drag image and starts the drag. While
// the drag moves, the control under the mouse shows where the drop would go (its drop
// highlight) and says whether it takes it. At the drop the kind of drop follows from the
// source and the target; the drop folder is stored in the window's m_DropTarget for the
// queueing that follows, and the drop goes back to the control the drag started in, which
// does the work: upload, download, queueing, a local move, or a rename on the server. The
// window's drop folder is empty again as soon as that control is done.
//
// A drag carries only a token of its own MIME type naming the process, this coordinator,
// the drag and its source control; what is dragged stays in the controls. Files dropped
// from the desktop (file URLs) are no pane drags: the lists take them themselves.

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <string>

class CLocalListCtrl;
class CLocalTreeCtrl;
class CRemoteListCtrl;
class CRemoteTreeCtrl;
class QAbstractItemView;
class QDrag;
class QDropEvent;
class QMimeData;
class QModelIndex;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Kinds of drop handed to the control the drag started in.
inline constexpr int DROPKIND_TRANSFER = 0;    // on the other side: upload or download
inline constexpr int DROPKIND_ADDTOQUEUE = 1;  // on the queue list: queue without starting
inline constexpr int DROPKIND_OWNCTRL = 2;     // on the control the drag started in
inline constexpr int DROPKIND_SIBLINGCTRL = 3; // on the other control of the same side

// A listed remote name that is one plain path step. Other names ("..", "a/b", control
// characters) are never a drop folder and never moved by a drop: they could lead the files
// elsewhere. Downloads clean such names on their own (LocalDownloadPath.h).
bool IsPlainRemoteName(const std::string& name);

// A drop as the source control gets it.
struct CPaneDrop {
    int kind = DROPKIND_TRANSFER;
    QPoint globalPos;       // where the drop happened, screen coordinates
    std::string dropTarget; // the window's drop folder (local folder or stored remote path)
    // The four controls: the sibling's drop folder and the refreshes after a move.
    CLocalListCtrl* localList = nullptr;
    CLocalTreeCtrl* localTree = nullptr;
    CRemoteListCtrl* remoteList = nullptr;
    CRemoteTreeCtrl* remoteTree = nullptr;
};

// The drop highlight of one row or item: a translucent mark laid over the view's viewport.
class CDropHighlight {
public:
    void Show(QWidget* viewport, const QRect& rect);
    // Over the whole row of `index` (every column of a details table).
    void ShowRow(QAbstractItemView* view, const QModelIndex& index);
    void Hide();
    bool IsShown() const;
    QRect Rect() const;

private:
    QPointer<QWidget> m_pMark;
};

class CPaneDragDrop : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMimeType = "application/x-morovanta-pane-drag";

    struct Controls {
        CLocalListCtrl* localList = nullptr;
        CLocalTreeCtrl* localTree = nullptr;
        CRemoteListCtrl* remoteList = nullptr;
        CRemoteTreeCtrl* remoteTree = nullptr;
        QAbstractItemView* queueList = nullptr; // only ever a target
    };

    // `dropTarget` is the window's drop folder; it must outlive this object.
    CPaneDragDrop(const Controls& controls, std::string& dropTarget, QObject* parent = nullptr);
    ~CPaneDragDrop() override;

    // Starts a drag from one of the four controls at `start`, a point in the viewport of the
    // control's view (for a tree: the item under it is dragged). False when no drag starts.
    bool BeginDrag(QWidget* source, const QPoint& start);
    // Runs a started drag until its drop; by default QDrag::exec. The offscreen platform has
    // no drag loop: tests replace it and send the drag events themselves.
    std::function<void(QDrag& drag)> m_RunDrag;
    // The control the running drag started in; null while no drag runs.
    QWidget* DragSource() const { return m_pDragSource; }

    // The drag image of the selected rows of a list on its visible page, and of one tree
    // item; `topLeft` gets the imaged area's corner in the viewport. Null when nothing to show.
    static QPixmap CreateListDragImage(QAbstractItemView* view, QPoint& topLeft);
    static QPixmap CreateTreeDragImage(QTreeWidget* tree, QTreeWidgetItem* item, QPoint& topLeft);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Control { None, LocalList, LocalTree, RemoteList, RemoteTree, QueueList };

    void Watch(QWidget* viewport, Control control);
    Control ControlOf(const QObject* viewport) const;
    Control ControlOfWidget(const QWidget* widget) const;
    QWidget* WidgetOf(Control control) const;
    QByteArray Token() const;
    bool IsOwnDrag(const QMimeData* data) const;
    std::unique_ptr<QMimeData> MakeMimeData() const;
    bool OnMouse(QWidget* viewport, Control control, QEvent* event);
    void Replay(QWidget* viewport, QEvent& press);
    bool Feedback(Control target, const QPoint& globalPos);
    void Drop(Control target, const QPoint& globalPos);
    void ClearHighlights(bool localList, bool localTree, bool remoteList, bool remoteTree);
    void ClearAllHighlights() { ClearHighlights(true, true, true, true); }
    void EndDrag();

    Controls m_Controls;
    std::string& m_DropTarget;
    const unsigned m_nId;
    unsigned m_nDragSerial = 0;
    QWidget* m_pDragSource = nullptr;

    // The mouse gesture that may become a drag.
    QPointer<QWidget> m_pPressViewport;
    QPoint m_PressPos;
    bool m_bDragTried = false;
    bool m_bReplaying = false;
    std::unique_ptr<QEvent> m_pHeldPress; // a press kept from the view until no drag follows
};
