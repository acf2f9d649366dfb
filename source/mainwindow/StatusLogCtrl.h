#pragma once

#include <QFont>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <QElapsedTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>

class QMenu;

// The message log's window: a read-only rich text control that shows every line in the
// colour of its type, behind its type prefix and an optional time stamp, with a hanging indent
// so wrapped text stays right of the prefix. It keeps the last 1000 lines (a burst may pass
// the limit until the event loop turns again), follows new lines
// only while its end is in view (a burst scrolls once, on a 25 ms timer), and leaves a user's
// selection where it is. Message text is inserted as plain text, so nothing a server sends
// can format the log.
//
// FLOODS. Within each window of kBurstWindowMs the first kDirectLinesPerWindow lines go into
// the text at once; later ones wait in a list of at most kMaxLines lines (older ones drop
// out, as the limit would remove them anyway) that goes in, in one edit, when the window
// ends. So a flood of lines
// costs little per line, holds at most three times the limit, and leaves the event loop free.
//
// Its context menu enters a raw command (through the owner's hooks), copies and clears.
class CStatusLogCtrl : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 1000;
    static constexpr int kBurstWindowMs = 100;
    static constexpr int kDirectLinesPerWindow = 100;
    static constexpr int LOGTIMER_SCROLL = 654;
    static constexpr int kScrollDelayMs = 25;
    static constexpr int kContextMenuId = 503;
    static constexpr int ID_OUTPUTCONTEXT_CLEARALL = 32817;
    static constexpr int ID_OUTPUTCONTEXT_COPYTOCLIPBOARD = 32818;
    static constexpr int ID_OUTPUTCONTEXT_ENTERCOMMAND = 32819;

    // What the control asks of the main window; either may be left empty.
    struct Hooks {
        std::function<bool()> isConnected;
        // Runs a raw command on the main connection; false when it was refused.
        std::function<bool(const std::string& command)> rawCommand;
    };

    explicit CStatusLogCtrl(QWidget* parent = nullptr);
    ~CStatusLogCtrl() override;

    void SetHooks(Hooks hooks) { m_Hooks = std::move(hooks); }
    void AddLine(const std::string& text, int type);
    // Rebuilds the line format from the font options; lines already shown keep theirs.
    void BuildRtfHeader();

    // The context menu as it would open now, and its commands.
    std::unique_ptr<QMenu> CreateContextMenu();
    void OnCommand(int id);
    void OnEnterCommand();
    void OnCopyToClipboard();
    void OnClearAll();

    int LineCount() const;
    bool HasLines() const { return !m_bFirstLine; }
    bool IsScrollPending() const { return m_nScrollTimer != 0; }

    bool m_bFirstLine = true;
    unsigned int m_nScrollTimer = 0;
    int m_nPendingScroll = 0;
    bool m_bSkipSetCursor = false;
    // The rich text header of the current line format: the one with the indent for lines
    // with a time stamp is m_RtfHeaderTime.
    QString m_RtfHeader;
    QString m_RtfHeaderTime;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A line as it arrived, ready to go into the text.
    struct CPendingLine {
        QString text;
        int colour = 0;
        bool timeStamps = false;
    };
    // Appends the line; `follow` (the end was in view before the text grew) scrolls to it.
    void InsertLine(const CPendingLine& line, bool follow);
    // Appends the line at `insert` (inside the caller's edit block).
    void AppendLine(QTextCursor& insert, const CPendingLine& line);
    void InsertPendingLines();
    void OnScrollTimer();
    void ScrollToEnd();
    bool FollowsEnd() const;
    QTextCursor RestoreCursor(int anchor, int position, bool atEnd);
    void RemoveExcessLines();
    int IndentPixels(int twips) const;

    Hooks m_Hooks;
    QTimer m_ScrollTimer;
    QTimer m_TrimTimer; // lines over the limit are removed together, at the next turn of the loop
    QFont m_Font;
    QElapsedTimer m_BurstWindow;
    int m_nLinesInWindow = 0;
    std::deque<CPendingLine> m_Pending;
    QTimer m_PendingTimer;
};
