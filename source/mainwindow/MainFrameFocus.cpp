// The keyboard focus cycle of the main window: Tab and Shift+Tab move among its parts in a
// fixed order and skip the parts that are hidden.
#include "mainwindow/MainFrame.h"

#include "mainwindow/DropMenuButton.h"
#include "mainwindow/StatusView.h"
#include "mainwindow/TransparentDialogBar.h"
#include "panes/FtpTreeView.h"
#include "panes/FtpView.h"
#include "panes/LocalView.h"
#include "panes/LocalView2.h"
#include "queue/QueueView.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

// True when the focus is on the part itself or on a widget at some depth inside it. A null part or
// a null focus gives false, so a part that does not exist simply never matches in NextFocus.
bool Holds(const QWidget* part, const QWidget* focus)
{
    return part != nullptr && focus != nullptr && (part == focus || part->isAncestorOf(focus));
}

} // namespace

// Collects the parts whether or not they are shown; NextFocus applies the show flags itself. The
// remote combo box must exist by then, because NextFocus asks it for its state without a null
// test.
CMainFrame::FocusParts CMainFrame::Parts() const
{
    FocusParts parts;
    parts.quickConnectAddress = QuickConnectField(1050);
    parts.log = GetStatusView();
    parts.localCombo = m_LocalPathBar.m_pCombo;
    parts.localTree = GetLocalTreeView();
    parts.localList = GetLocalListView();
    parts.remoteCombo = m_RemotePathBar.m_pCombo;
    parts.remoteTree = GetRemoteTreeView();
    parts.remoteList = GetRemoteListView();
    parts.queue = GetQueueView();
    return parts;
}

// Returns the part the focus goes to, or null when the key is to be left to Qt. The focus is
// matched against the parts as they are, shown or not, while the targets are filtered by the show
// flags. With no connection and the queue shown, Tab in the local list goes to the queue, and Tab
// there to the quick-connect address if its bar is shown.
QWidget* CMainFrame::NextFocus(QWidget* focus, bool forward) const
{
    const FocusParts p = Parts();
    // A disabled combo box (no connection) cannot take the focus either.
    const bool remoteCombo = p.remoteCombo->isVisible() && p.remoteCombo->isEnabled();
    QWidget* bar = m_bShowQuickConnectBar ? p.quickConnectAddress : nullptr;
    QWidget* log = m_bShowMessageLog ? p.log : nullptr;
    QWidget* queue = m_bShowQueue ? p.queue : nullptr;
    auto first = [](std::initializer_list<QWidget*> choices) -> QWidget* {
        for (QWidget* choice : choices)
            if (choice != nullptr)
                return choice;
        return nullptr;
    };
    const bool none = focus == nullptr || focus == this;

    if (forward) {
        // Where the cycle goes on after the last file list: the queue, or else the start of the
        // cycle again.
        QWidget* rest = first({queue, bar, log, p.localCombo});
        if (none)
            return first({bar, p.localCombo});
        // Tested before the bar as a whole, whose branch would leave the key to Qt: from the
        // button the cycle goes on to the next part.
        if (focus == m_pQuickConnectButton)
            return first({log, p.localCombo});
        if (Holds(m_pQuickConnectBar, focus))
            return nullptr; // the bar's own order among its fields
        if (Holds(p.log, focus))
            return p.localCombo;
        // The path boxes first: a view may host its side's path bar.
        if (Holds(p.localCombo, focus))
            return m_bShowLocalTree ? p.localTree : p.localList;
        if (Holds(p.remoteCombo, focus))
            return !remoteCombo ? rest : m_bShowRemoteTree ? static_cast<QWidget*>(p.remoteTree) : p.remoteList;
        if (Holds(p.localTree, focus))
            return p.localList;
        if (Holds(p.localList, focus))
            return remoteCombo ? p.remoteCombo : rest;
        if (Holds(p.remoteTree, focus))
            return remoteCombo ? p.remoteList : rest;
        if (Holds(p.remoteList, focus))
            return rest;
        // Reached from the queue, or from a widget that belongs to no part.
        return first({bar, log, p.localCombo});
    }

    QWidget* lastList = remoteCombo ? static_cast<QWidget*>(p.remoteList) : p.localList;
    // Going backwards, the bar is entered at its button, not at its address field.
    QWidget* button = m_bShowQuickConnectBar ? m_pQuickConnectButton : nullptr;
    if (none)
        return first({queue, lastList});
    if (Holds(p.queue, focus))
        return lastList;
    if (Holds(p.remoteCombo, focus))
        return p.localList;
    if (Holds(p.localCombo, focus))
        return first({log, button, queue, lastList});
    if (Holds(p.remoteList, focus)) {
        if (!remoteCombo)
            return p.localList;
        return m_bShowRemoteTree ? static_cast<QWidget*>(p.remoteTree) : p.remoteCombo;
    }
    if (Holds(p.remoteTree, focus))
        return remoteCombo ? p.remoteCombo : p.localList;
    if (Holds(p.localList, focus))
        return m_bShowLocalTree ? p.localTree : p.localCombo;
    if (Holds(p.localTree, focus))
        return p.localCombo;
    if (Holds(p.log, focus))
        return first({button, queue, lastList});
    // Shift+Tab in the address field leaves the bar backwards; the bar's other fields fall to the
    // next test, which keeps Qt's own order.
    if (focus == p.quickConnectAddress)
        return first({queue, lastList});
    if (Holds(m_pQuickConnectBar, focus))
        return nullptr;
    return first({queue, lastList});
}

void CMainFrame::GiveFocusTo(QWidget* part)
{
    // A pane is a container: its view that takes the focus gets it.
    QWidget* target = part;
    if (!(part->focusPolicy() & Qt::TabFocus)) {
        for (QWidget* child : part->findChildren<QWidget*>()) {
            if (child->isVisible() && (child->focusPolicy() & Qt::TabFocus)) {
                target = child;
                break;
            }
        }
    }
    // If no child qualifies, the part itself is the target. The Tab reason makes a line edit
    // select its text, as an ordinary Tab does.
    target->setFocus(Qt::TabFocusReason);
}

// Returning true consumes the key; returning false lets it go on to Qt's usual handling.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    QWidget* focus = QApplication::focusWidget();
    // Each key once, where it is delivered first, and only within this window.
    if (watched != (focus != nullptr ? static_cast<QObject*>(focus) : static_cast<QObject*>(this)))
        return false;
    if (focus != nullptr && focus->window() != this)
        return false;
    // Qt usually reports Shift+Tab as Key_Backtab, but a Key_Tab with Shift held counts as
    // backwards too.
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    QWidget* next = NextFocus(focus, forward);
    if (next == nullptr)
        return false;
    GiveFocusTo(next);
    return true;
}
