#include "mainwindow/StatusLogCtrl.h"

#include "ResourceText.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "dialogs/InputDlg.h"
#include "mainwindow/RtfLogText.h"
#include "platform/UserInterfaceHooks.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

CStatusLogCtrl::CStatusLogCtrl(QWidget* parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("CStatusLogCtrl"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setFrameStyle(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read-only text still takes the keyboard for selecting and copying, but shows no
    // text cursor: nothing can be typed here.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursorWidth(0);
    m_ScrollTimer.setSingleShot(true);
    m_ScrollTimer.setInterval(kScrollDelayMs);
    connect(&m_ScrollTimer, &QTimer::timeout, this, [this] { OnScrollTimer(); });
    m_TrimTimer.setSingleShot(true);
    m_TrimTimer.setInterval(0);
    connect(&m_TrimTimer, &QTimer::timeout, this, [this] { RemoveExcessLines(); });
    m_PendingTimer.setSingleShot(true);
    connect(&m_PendingTimer, &QTimer::timeout, this, [this] { InsertPendingLines(); });
    BuildRtfHeader();
}

CStatusLogCtrl::~CStatusLogCtrl() = default;

void CStatusLogCtrl::BuildRtfHeader()
{
    QString face = rtflog::DefaultFace();
    int halfPoints = rtflog::DefaultHalfPoints();
    if (CSettingsStore::GetNumber(OPTION_USECUSTOMMESSAGLOGFONT)) {
        const std::string name = CSettingsStore::GetText(OPTION_MESSAGELOGFONTNAME);
        if (!name.empty())
            face = QString::fromStdString(name);
        if (const int points = CSettingsStore::GetNumber(OPTION_MESSAGELOGFONTSIZE); points != 0)
            halfPoints = points * 2;
    }
    m_Font = QFont(face);
    if (halfPoints > 0)
        m_Font.setPointSize(std::max(1, halfPoints / 2));
    m_RtfHeader = QString::fromStdString(rtflog::Header(face, halfPoints, rtflog::kIndent));
    m_RtfHeaderTime = QString::fromStdString(rtflog::Header(face, halfPoints, rtflog::kIndentWithTime));
}

int CStatusLogCtrl::IndentPixels(int twips) const { return twips * logicalDpiX() / 1440; }

int CStatusLogCtrl::LineCount() const
{
    return (m_bFirstLine ? 0 : document()->blockCount()) + static_cast<int>(m_Pending.size());
}

bool CStatusLogCtrl::FollowsEnd() const
{
    const QScrollBar* bar = verticalScrollBar();
    return m_nPendingScroll > 0 || bar->value() >= bar->maximum();
}

void CStatusLogCtrl::AddLine(const std::string& text, int type)
{
    const bool timeStamps = CSettingsStore::GetNumber(OPTION_LOGTIMESTAMPS) != 0;
    const int colour = rtflog::ColourNumber(type);
    QString line;
    if (colour != 0) {
        if (timeStamps)
            line = QString::fromStdString(rtflog::TimeStamp());
        line += resources::Text(rtflog::PrefixStringId(type));
    }
    QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    message.remove(QLatin1Char('\r'));
    // A line feed breaks the line inside its entry, so an entry stays one line of the log.
    message.replace(QLatin1Char('\n'), QChar::LineSeparator);
    line += QLatin1Char('\t') + message;

    if (!m_BurstWindow.isValid() || m_BurstWindow.elapsed() >= kBurstWindowMs) {
        m_BurstWindow.start();
        m_nLinesInWindow = 0;
    }
    CPendingLine pending{line, colour, timeStamps};
    if (m_Pending.empty() && m_nLinesInWindow < kDirectLinesPerWindow) {
        ++m_nLinesInWindow;
        InsertLine(pending, FollowsEnd());
        return;
    }
    m_Pending.push_back(std::move(pending));
    if (static_cast<int>(m_Pending.size()) > kMaxLines)
        m_Pending.pop_front();
    if (!m_PendingTimer.isActive())
        m_PendingTimer.start(std::max<int>(0, kBurstWindowMs - static_cast<int>(m_BurstWindow.elapsed())));
}

void CStatusLogCtrl::InsertPendingLines()
{
    std::deque<CPendingLine> lines;
    lines.swap(m_Pending);
    m_BurstWindow.start();
    m_nLinesInWindow = kDirectLinesPerWindow; // the rest of this window waits too
    if (lines.empty())
        return;
    const CPendingLine last = lines.back();
    lines.pop_back();
    // Decided before the text grows: the lines below lengthen the scroll range while the
    // scroll bar stays where it was, which would read as "scrolled up".
    const bool follow = FollowsEnd();
    if (!lines.empty()) {
        // All but the last in one edit: the last goes the ordinary way, which keeps the
        // caret, the selection and the scrolling as for any line.
        const QTextCursor current = textCursor();
        const int anchor = current.anchor();
        const int position = current.position();
        const bool atEnd = !current.hasSelection() && current.block() == document()->lastBlock();
        QScrollBar* bar = verticalScrollBar();
        const int scrollValue = bar->value();
        QTextCursor insert(document());
        insert.movePosition(QTextCursor::End);
        insert.beginEditBlock();
        for (const CPendingLine& line : lines)
            AppendLine(insert, line);
        insert.endEditBlock();
        RestoreCursor(anchor, position, atEnd);
        bar->setValue(scrollValue);
    }
    InsertLine(last, follow);
    RemoveExcessLines();
}

void CStatusLogCtrl::AppendLine(QTextCursor& insert, const CPendingLine& line)
{
    const int indent = IndentPixels(line.timeStamps ? rtflog::kIndentWithTime : rtflog::kIndent);
    QTextBlockFormat blockFormat;
    blockFormat.setLeftMargin(indent);
    blockFormat.setTextIndent(-indent);
    blockFormat.setTabPositions({QTextOption::Tab(indent, QTextOption::LeftTab)});
    QTextCharFormat charFormat;
    charFormat.setFont(m_Font);
    if (line.colour != 0)
        charFormat.setForeground(rtflog::Colour(line.colour));
    if (m_bFirstLine) {
        m_bFirstLine = false;
        insert.setBlockFormat(blockFormat);
    } else {
        insert.insertBlock(blockFormat, charFormat);
    }
    insert.insertText(line.text, charFormat);
}

void CStatusLogCtrl::InsertLine(const CPendingLine& pending, bool follow)
{
    const QTextCursor current = textCursor();
    int anchor = current.anchor();
    int position = current.position();
    bool hasSelection = current.hasSelection();
    const bool atEnd = !hasSelection && current.block() == document()->lastBlock();
    QScrollBar* bar = verticalScrollBar();
    const int scrollValue = bar->value();

    QTextCursor insert(document());
    insert.movePosition(QTextCursor::End);
    insert.beginEditBlock(); // one layout for the line, not one per part
    AppendLine(insert, pending);
    insert.endEditBlock();

    if (document()->blockCount() > 2 * kMaxLines)
        RemoveExcessLines(); // a flood that never lets the loop turn: at most once per kMaxLines lines
    else if (document()->blockCount() > kMaxLines && !m_TrimTimer.isActive())
        m_TrimTimer.start();

    const QTextCursor restored = RestoreCursor(anchor, position, atEnd);
    bar->setValue(scrollValue); // placing the caret must not scroll; the rules below do

    if (!follow)
        return;
    if (hasSelection) {
        // A visible selection moves with the text at once: a burst would leave it behind.
        const QRect view = viewport()->rect();
        QTextCursor start(document()), end(document());
        start.setPosition(restored.selectionStart());
        end.setPosition(restored.selectionEnd());
        if (view.intersects(cursorRect(start)) || view.intersects(cursorRect(end))) {
            ScrollToEnd();
            return;
        }
    }
    ++m_nPendingScroll;
    if (m_nScrollTimer == 0) {
        m_nScrollTimer = LOGTIMER_SCROLL;
        m_ScrollTimer.start();
    }
}

QTextCursor CStatusLogCtrl::RestoreCursor(int anchor, int position, bool atEnd)
{
    QTextCursor restored(document());
    if (atEnd) {
        restored.movePosition(QTextCursor::End);
    } else {
        const int last = document()->characterCount() - 1;
        restored.setPosition(std::clamp(anchor, 0, last));
        restored.setPosition(std::clamp(position, 0, last), QTextCursor::KeepAnchor);
    }
    setTextCursor(restored);
    return restored;
}

void CStatusLogCtrl::RemoveExcessLines()
{
    const int excess = document()->blockCount() - kMaxLines;
    if (excess <= 0)
        return;
    const QTextCursor current = textCursor();
    int anchor = current.anchor();
    int position = current.position();
    const bool atEnd = !current.hasSelection() && current.block() == document()->lastBlock();
    QScrollBar* bar = verticalScrollBar();
    const bool showsEnd = bar->value() >= bar->maximum();
    const int scrollValue = bar->value();

    // The lines over the limit go in one step: removing lines at the top lays out the
    // whole text again, which a burst must not pay for every line.
    QTextCursor first(document());
    first.setPosition(document()->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    const int removed = first.selectionEnd();
    first.removeSelectedText();
    anchor -= removed;
    position -= removed;
    if (std::min(anchor, position) < 0) {
        // The selection began in a line that went: it goes too.
        anchor = position = std::max(0, std::max(anchor, position));
    }
    RestoreCursor(anchor, position, atEnd);
    if (showsEnd)
        ScrollToEnd();
    else
        bar->setValue(scrollValue);
}

void CStatusLogCtrl::OnScrollTimer()
{
    if (m_nPendingScroll > 0) {
        ScrollToEnd();
        m_nPendingScroll = 0;
    }
    m_nScrollTimer = 0;
}

void CStatusLogCtrl::ScrollToEnd()
{
    // The layout of a burst may lag behind the text: lay out up to the last line first, so
    // the scroll range is that of the whole text.
    document()->documentLayout()->blockBoundingRect(document()->lastBlock());
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CStatusLogCtrl::resizeEvent(QResizeEvent* event)
{
    // A log that showed its end goes on showing it when its pane changes size.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    QTextEdit::resizeEvent(event);
    if (atEnd)
        ScrollToEnd();
}

std::unique_ptr<QMenu> CStatusLogCtrl::CreateContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("OutputContext"));
    menu->setProperty("menuId", kContextMenuId);
    auto add = [&menu](int id, bool enabled) {
        QAction* action = menu->addAction(resources::Text(id));
        action->setProperty("commandId", id);
        action->setEnabled(enabled);
    };
    add(ID_OUTPUTCONTEXT_ENTERCOMMAND, m_Hooks.isConnected && m_Hooks.isConnected());
    menu->addSeparator();
    add(ID_OUTPUTCONTEXT_COPYTOCLIPBOARD, HasLines());
    add(ID_OUTPUTCONTEXT_CLEARALL, HasLines());
    return menu;
}

void CStatusLogCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu = CreateContextMenu();
    const QPoint where =
        event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(0, 0)) : event->globalPos();
    if (QAction* chosen = menu->exec(where))
        OnCommand(chosen->property("commandId").toInt());
}

void CStatusLogCtrl::OnCommand(int id)
{
    switch (id) {
    case ID_OUTPUTCONTEXT_ENTERCOMMAND:
        OnEnterCommand();
        break;
    case ID_OUTPUTCONTEXT_COPYTOCLIPBOARD:
        OnCopyToClipboard();
        break;
    case ID_OUTPUTCONTEXT_CLEARALL:
        OnClearAll();
        break;
    default:
        break;
    }
}

void CStatusLogCtrl::OnEnterCommand()
{
    CInputDlg dialog(2702, 2703, 0, this);
    if (dialog.DoModal() != platform::IDOK)
        return;
    if (!m_Hooks.rawCommand || !m_Hooks.rawCommand(dialog.m_String.toStdString()))
        QApplication::beep();
}

void CStatusLogCtrl::OnCopyToClipboard()
{
    if (textCursor().hasSelection())
        copy();
    else
        QApplication::clipboard()->setText(toPlainText());
}

void CStatusLogCtrl::OnClearAll()
{
    clear();
    m_Pending.clear();
    m_bFirstLine = true;
    m_nPendingScroll = 0;
}
