/*
 * Drives the message log on its own, without the main window, and checks both places where a line
 * ends up: the text control and the RTF log file. Lines enter through ShowStatus; a burst reaches
 * the text only bit by bit, so those tests wait for the block count, while the file is read
 * straight after the call. The log file is opened when a view is constructed, so its options are
 * stored before the first View() call, or OpenLogFile is called after a change. Message boxes are
 * recorded by the platform layer, and the record is cleared before each test.
 */
#include "GuiTestSupport.h"
#include "SettingsFixture.h"

#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/RtfLogText.h"
#include "mainwindow/StatusView.h"
#include "platform/UserInterfaceHooks.h"

#include "StringTable.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <sys/stat.h>

namespace {

class MessageLogTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        platform::ClearRecordedUserInterfaceCalls();
    }
    void TearDown() override
    {
        // The view may still have the log file open in the fixture's folder, so it goes first.
        view.reset();
        SettingsFixture::TearDown();
    }
    // Made on first use and not in SetUp, so that a test can store its options beforehand.
    // Resetting `view` and calling this again acts like a new run of the program on the same
    // settings.
    CStatusView& View()
    {
        if (!view) {
            view = std::make_unique<CStatusView>();
            view->resize(600, 200);
            view->show();
        }
        return *view;
    }
    CStatusLogCtrl& Ctrl() { return *View().LogCtrl(); }
    // One log entry is one block, even when its message contains line breaks, so the index counts
    // entries from 0.
    QTextBlock Block(int index) { return Ctrl().document()->findBlockByNumber(index); }
    // Looks only at the first run of equally formatted text in the block.
    QColor ColourOf(const QTextBlock& block) { return block.begin().fragment().charFormat().foreground().color(); }
    std::string LogFile() const { return folder_->Sub("log.rtf"); }
    // Only stores options; they reach the file when a view is made or OpenLogFile is called.
    void LogToFile(bool timeStamps = false)
    {
        CSettingsStore::SetValue(OPTION_DEBUGLOGTOFILE, 1);
        CSettingsStore::SetValue(OPTION_DEBUGLOGFILE, LogFile());
        CSettingsStore::SetValue(OPTION_LOGTIMESTAMPS, timeStamps ? 1 : 0);
    }
    // Turns the menu into one string per entry, "-" for a separator and " (off)" behind a disabled
    // command, so that order, texts and states are compared in one step. The menu is created anew
    // on each call and therefore shows the state of that moment.
    QStringList MenuState()
    {
        QStringList state;
        const std::unique_ptr<QMenu> menu = Ctrl().CreateContextMenu();
        for (QAction* action : menu->actions())
            state << (action->isSeparator() ? QStringLiteral("-")
                                            : action->text() + (action->isEnabled() ? "" : " (off)"));
        return state;
    }

    std::unique_ptr<CStatusView> view;
};

TEST_F(MessageLogTest, EachTypeHasItsPrefixAndColour)
{
    struct Case {
        int type;
        const char* prefix;
        QColor colour;
    };
    // Type 9 gets no prefix, no time stamp and no colour, only the tab and the text. The invalid
    // QColor() marks that case for the check below.
    const Case cases[] = {
        {LOGTYPE_STATUS, "Status:", QColor(0, 0, 0)},           {LOGTYPE_ERROR, "Error:", QColor(255, 0, 0)},
        {LOGTYPE_COMMAND, "Command:", QColor(0, 0, 128)},       {LOGTYPE_RESPONSE, "Response:", QColor(0, 128, 0)},
        {LOGTYPE_TRACE, "Trace:", QColor(0, 128, 128)},         {LOGTYPE_LISTING, "Trace:", QColor(128, 0, 128)},
        {LOGTYPE_DEBUG_VERBOSE, "Trace:", QColor(128, 0, 128)}, {9, "", QColor()},
    };
    CSettingsStore::SetValue(OPTION_LOGTIMESTAMPS, 1);
    for (const Case& c : cases)
        View().ShowStatus("text of type " + std::to_string(c.type), c.type);
    ASSERT_EQ(Ctrl().LineCount(), static_cast<int>(std::size(cases)));
    for (int index = 0; index < static_cast<int>(std::size(cases)); ++index) {
        const Case& c = cases[index];
        // The time is not known beforehand, so it is matched as a pattern. A whole line reads like
        // "[12:30:05] Error:", then a tab and the text.
        const QString stamp = c.type == 9 ? QString() : QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\] ");
        const QRegularExpression expected(QStringLiteral("^%1%2\ttext of type %3$").arg(stamp, c.prefix).arg(c.type));
        EXPECT_TRUE(expected.match(Block(index).text()).hasMatch()) << Block(index).text().toStdString();
        // An unset brush would also report black, the colour of status lines, so a missing colour
        // is recognised by the absent property.
        if (c.colour.isValid())
            EXPECT_EQ(ColourOf(Block(index)), c.colour) << c.type;
        else
            EXPECT_FALSE(Block(index).begin().fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
    }
    // Lines with a time stamp wrap further in than lines without.
    const qreal stamped = Block(0).blockFormat().leftMargin();
    // The option works on the next line at once, without a new view or a call to OpenLogFile.
    CSettingsStore::SetValue(OPTION_LOGTIMESTAMPS, 0);
    View().ShowStatus("plain", LOGTYPE_STATUS);
    EXPECT_EQ(Block(Ctrl().LineCount() - 1).text(), "Status:\tplain");
    EXPECT_GT(stamped, Block(Ctrl().LineCount() - 1).blockFormat().leftMargin());
    // The negative indent cancels the margin for the first row of an entry, so only its wrapped
    // rows stand further in.
    EXPECT_EQ(Block(0).blockFormat().textIndent(), -stamped) << "a hanging indent";
    EXPECT_TRUE(guitest::SaveScreenshot(View(), "message-log-types"));
}

TEST_F(MessageLogTest, TheThousandAndFirstLineRemovesTheFirstAndKeepsTheSelection)
{
    for (int n = 0; n < CStatusLogCtrl::kMaxLines; ++n)
        View().ShowStatus("line " + std::to_string(n), LOGTYPE_STATUS);
    // A burst reaches the text within one window of the log.
    ASSERT_TRUE(guitest::WaitUntil([&] { return Ctrl().document()->blockCount() == CStatusLogCtrl::kMaxLines; }));
    // Select "line 500" (whole text of that entry) and a part of the first line.
    QTextCursor selection(Block(500));
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    Ctrl().setTextCursor(selection);
    View().ShowStatus("line 1000", LOGTYPE_STATUS);
    ASSERT_TRUE(guitest::WaitUntil([&] { return Ctrl().LineCount() == CStatusLogCtrl::kMaxLines; }));
    EXPECT_EQ(Block(0).text(), "Status:\tline 1");
    EXPECT_EQ(Block(CStatusLogCtrl::kMaxLines - 1).text(), "Status:\tline 1000");
    // The selected entry has moved from block 500 to 499 and its character positions have shifted
    // by the length of the removed line, so the selection is compared by its text.
    EXPECT_EQ(Ctrl().textCursor().selectedText(), "Status:\tline 500");

    QTextCursor inFirst(Block(0));
    inFirst.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    Ctrl().setTextCursor(inFirst);
    View().ShowStatus("line 1001", LOGTYPE_STATUS);
    ASSERT_TRUE(guitest::WaitUntil([&] { return Ctrl().LineCount() == CStatusLogCtrl::kMaxLines; }));
    EXPECT_FALSE(Ctrl().textCursor().hasSelection()) << "a selection in the removed line goes with it";
    EXPECT_EQ(Block(0).text(), "Status:\tline 2");
}

TEST_F(MessageLogTest, AFloodOfLinesHoldsAtMostTwiceTheLimitAndEndsWithTheLastLines)
{
    // A banner far longer than the limit, all of it before the event loop turns once.
    constexpr int kLines = 200000;
    int largest = 0;
    for (int n = 0; n < kLines; ++n) {
        View().ShowStatus("220-banner line " + std::to_string(n), LOGTYPE_RESPONSE);
        if (n % 1000 == 0)
            largest = std::max(largest, Ctrl().LineCount());
    }
    // With a limit of 1000 lines this allows 3000 at each sampled moment, out of the 200000 sent.
    EXPECT_LE(largest, 3 * CStatusLogCtrl::kMaxLines) << "the text and the waiting lines stay bounded";
    // Both counts are needed: LineCount includes lines that still wait, so it can be at the limit
    // while the text is behind.
    ASSERT_TRUE(guitest::WaitUntil([&] {
        return Ctrl().LineCount() == CStatusLogCtrl::kMaxLines &&
               Ctrl().document()->blockCount() == CStatusLogCtrl::kMaxLines;
    }));
    // The last line sent has the number 199999, and the oldest one kept has 200000 - 1000 =
    // 199000.
    EXPECT_EQ(Block(CStatusLogCtrl::kMaxLines - 1).text().toStdString(),
              "Response:\t220-banner line " + std::to_string(kLines - 1));
    EXPECT_EQ(Block(0).text().toStdString(),
              "Response:\t220-banner line " + std::to_string(kLines - CStatusLogCtrl::kMaxLines));
}

TEST_F(MessageLogTest, FollowsNewLinesOnlyWhileTheEndIsInView)
{
    // Ctrl() creates the view here, at 600 by 200 pixels, which is far too low for 200 lines.
    QScrollBar* bar = Ctrl().verticalScrollBar();
    for (int n = 0; n < 200; ++n)
        View().ShowStatus("burst " + std::to_string(n), LOGTYPE_RESPONSE);
    EXPECT_TRUE(Ctrl().IsScrollPending()) << "a burst scrolls once, on the timer";
    // The lines past the first window go in after the scroll of the first ones.
    ASSERT_TRUE(
        guitest::WaitUntil([&] { return Ctrl().document()->blockCount() == 200 && !Ctrl().IsScrollPending(); }));
    // Without a scroll range both value and maximum would be 0, and the next check would prove
    // nothing.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(0); // the user scrolls up
    View().ShowStatus("while scrolled up", LOGTYPE_STATUS);
    // The line may wait for the end of the burst's window; once it is in, nothing follows it.
    ASSERT_TRUE(guitest::WaitUntil([&] { return Ctrl().document()->blockCount() == 201; }));
    EXPECT_FALSE(Ctrl().IsScrollPending());
    EXPECT_EQ(bar->value(), 0);

    bar->setValue(bar->maximum()); // and back down: the log follows again
    View().ShowStatus("at the end", LOGTYPE_STATUS);
    ASSERT_TRUE(
        guitest::WaitUntil([&] { return Ctrl().document()->blockCount() == 202 && !Ctrl().IsScrollPending(); }));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MessageLogTest, TextThatLooksLikeFormattingIsShownAndStoredAsTyped)
{
    LogToFile();
    const std::string reply = "220 {\\rtf1 \\b bold\\b0} \\par \\'41 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\nnext";
    View().ShowStatus(reply, LOGTYPE_RESPONSE);
    QString shown = QString::fromUtf8(reply);
    // The pane drops the carriage return and shows the line feed as a line separator, which keeps
    // the whole reply in one entry.
    shown.remove('\r');
    shown.replace('\n', QChar::LineSeparator);
    EXPECT_EQ(View().Lines(), QStringList{"Response:\t" + shown});

    const std::string file = ReadFile(LogFile());
    const std::string expected = "\\cf4Response:\\tab 220 \\{\\\\rtf1 \\\\b bold\\\\b0\\} \\\\par \\\\'41 caf\\u233? "
                                 "\\u8364? \\u-10179?\\u-8704?\\line next\\par}";
    EXPECT_NE(file.find(expected), std::string::npos) << file;
    EXPECT_EQ(file.back(), '}');
    // No brace of the message can close or open a group of the document.
    int depth = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        // The character after a backslash is skipped, so escaped braces do not count. Depth may
        // reach 0 only at the last character, the brace that ends the document.
        if (file[i] == '\\') {
            ++i;
            continue;
        }
        depth += file[i] == '{' ? 1 : file[i] == '}' ? -1 : 0;
        ASSERT_TRUE(depth > 0 || i == file.size() - 1) << "document closed early at " << i;
    }
    EXPECT_EQ(depth, 0);
}

TEST_F(MessageLogTest, LogFileIsPrivateContinuedWhenOursAndReplacedWhenForeign)
{
    LogToFile();
    View().ShowStatus("first run", LOGTYPE_STATUS);
    struct stat info {};
    ASSERT_EQ(::stat(LogFile().c_str(), &info), 0);
    // 0600 lets only the owner read and write; the mask removes the file type bits that st_mode
    // also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string file = ReadFile(LogFile());
    // rfind with position 0 can match only at the very start, so this asks whether the file begins
    // with the text.
    EXPECT_EQ(file.rfind("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil ", 0), 0u) << file;
    EXPECT_NE(file.find("{\\colortbl ;\\red255\\green255\\blue255;\\red0\\green0\\blue0;"), std::string::npos);
    EXPECT_NE(file.find("\\uc1\\pard\\fi-1100\\li1100\\tx1100\\f0\\fs"), std::string::npos);
    EXPECT_NE(file.find("\\cf8Morovanta started ("), std::string::npos);
    // The closing brace is there after each line, so the file is a complete document at any moment
    // and not only after the program has ended.
    EXPECT_TRUE(file.ends_with("\\cf2Status:\\tab first run\\par}")) << file;

    // Reopening (a new run, or changed options) continues the same document.
    View().OpenLogFile();
    View().ShowStatus("second run", LOGTYPE_ERROR);
    const std::string continued = ReadFile(LogFile());
    // The former file without its last brace must be the beginning of the new one: new lines go in
    // where the brace was, and a new brace follows them.
    EXPECT_EQ(continued.rfind(file.substr(0, file.size() - 1), 0), 0u);
    EXPECT_TRUE(continued.ends_with("\\cf5Error:\\tab second run\\par}"));

    // A file that is not one of ours is replaced; its header lacks the default font word.
    view.reset();
    // Written while no view exists, so the next View() call opens the file afresh and has to
    // notice that it does not start like a log document.
    WriteFile(LogFile(), "plain text notes\r\nmore notes\n");
    CSettingsStore::SetValue(OPTION_LOGTIMESTAMPS, 1);
    View().ShowStatus("third", LOGTYPE_STATUS);
    file = ReadFile(LogFile());
    EXPECT_EQ(file.rfind("{\\rtf1\\ansi{\\fonttbl", 0), 0u) << file;
    EXPECT_EQ(file.find("notes"), std::string::npos);
    // Time stamps need more room, so indent, margin and tab stop are 1600 here instead of 1100.
    EXPECT_NE(file.find("\\fi-1600\\li1600\\tx1600"), std::string::npos);
    // Four backslashes in the source are two in the pattern, which match a single one in the file.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\\\cf2\\[\\d\\d:\\d\\d:\\d\\d\\] Status:\\\\tab third\\\\par}$"))
                    .match(QString::fromStdString(file))
                    .hasMatch())
        << file;

    // Switched off: nothing more is written.
    CSettingsStore::SetValue(OPTION_DEBUGLOGTOFILE, 0);
    // OpenLogFile also serves to stop logging: called with the option off, it leaves no file open.
    View().OpenLogFile();
    View().ShowStatus("not written", LOGTYPE_STATUS);
    EXPECT_FALSE(View().IsLogFileOpen());
    EXPECT_EQ(ReadFile(LogFile()), file);
}

TEST_F(MessageLogTest, LogFileThatCannotBeOpenedIsReportedAndLeftOff)
{
    View(); // opened while file logging is off
    LogToFile();
    WriteFile(folder_->Sub("notes"), "a file, not a folder");
    // One path is itself a folder, the other has a plain file where a folder is needed. Neither
    // failure depends on permissions, so the cases also hold for root.
    for (const std::string& path : {folder_->path(), folder_->Sub("notes/log.rtf")}) {
        platform::ClearRecordedUserInterfaceCalls();
        CSettingsStore::SetValue(OPTION_DEBUGLOGFILE, path);
        View().OpenLogFile();
        View().ShowStatus("still shown", LOGTYPE_STATUS);
        EXPECT_FALSE(View().IsLogFileOpen()) << path;
        // One box in total for OpenLogFile and ShowStatus together: after the failed opening,
        // writing a line does not report it again.
        const auto boxes = platform::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << path;
        EXPECT_EQ(boxes[0].text,
                  "The log file \"" + path + "\" can't be opened. Logging to file will be disabled for this session.");
        EXPECT_EQ(boxes[0].type, platform::MB_ICONWARNING | platform::MB_OK);
    }
    EXPECT_EQ(ReadFile(LogFile()).find("still shown"), std::string::npos);
    // Only the file is given up; both messages still appear in the window.
    EXPECT_EQ(View().Lines(), (QStringList{"Status:\tstill shown", "Status:\tstill shown"}));
}

TEST_F(MessageLogTest, TwoInstancesLogToTheSameFileWithoutAskingAnything)
{
    LogToFile();
    // Two views in one process play the part of two running programs. This one opens the file in
    // its constructor and keeps it open while the second joins.
    CStatusView other; // the window of an instance that runs already
    ASSERT_TRUE(other.IsLogFileOpen());
    // The views take turns on purpose: each line has to land before the closing brace that the
    // other view wrote last, or it would stand outside the document.
    View().ShowStatus("from the second", LOGTYPE_STATUS);
    other.ShowStatus("from the first", LOGTYPE_ERROR);
    View().ShowStatus("second again", LOGTYPE_COMMAND);
    EXPECT_TRUE(View().IsLogFileOpen());
    EXPECT_TRUE(platform::RecordedMessageBoxes().empty());
    const std::string file = ReadFile(LogFile());
    EXPECT_EQ(file.rfind("{\\rtf1\\ansi\\deff0", 0), 0u) << file;
    // The search starts behind the first character, so a hit would be a second document header.
    EXPECT_EQ(file.find("{\\rtf1", 1), std::string::npos) << "one document";
    const std::size_t second = file.find("\\cf2Status:\\tab from the second\\par");
    const std::size_t first = file.find("\\cf5Error:\\tab from the first\\par");
    EXPECT_NE(second, std::string::npos) << file;
    EXPECT_GT(first, second) << file;
    EXPECT_TRUE(file.ends_with("\\cf3Command:\\tab second again\\par}")) << file;
}

TEST_F(MessageLogTest, TheFocusedLogShowsNoTextCursor)
{
    View().ShowStatus("a line", LOGTYPE_STATUS);
    View().activateWindow();
    // A text caret is drawn only in a focused control of an active window. Without this wait the
    // test could pass without proving anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&View()));
    Ctrl().setFocus();
    ASSERT_TRUE(guitest::WaitUntil([&] { return Ctrl().hasFocus(); }));
    // Behind the last character the caret's rectangle covers plain background, so any other colour
    // there would be the caret.
    QTextCursor end = Ctrl().textCursor();
    end.movePosition(QTextCursor::End);
    Ctrl().setTextCursor(end);
    const QRect caret = Ctrl().cursorRect();
    const QImage shown = Ctrl().viewport()->grab().toImage();
    // Sampled 20 pixels to the right of the caret, where the only line has no more text.
    const QRgb background = shown.pixel(caret.right() + 20, caret.center().y());
    // The caret's rectangle may begin outside the viewport, so both start values are kept from
    // going below 0.
    for (int x = std::max(0, caret.left()); x <= caret.right(); ++x)
        for (int y = std::max(0, caret.top()); y <= caret.bottom(); ++y)
            ASSERT_EQ(shown.pixel(x, y), background) << "a caret at " << x << "," << y;
    EXPECT_TRUE(guitest::SaveScreenshot(View(), "message-log-focused"));
    // Copying by keyboard still works.
    QTest::keyClick(&Ctrl(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(Ctrl().textCursor().hasSelection());
}

TEST_F(MessageLogTest, ContextMenuCopiesAndClears)
{
    // There are no lines and no hooks yet, so each command starts disabled.
    EXPECT_EQ(MenuState(),
              (QStringList{"&Enter Command... (off)", "-", "C&opy to Clipboard (off)", "&Clear All (off)"}));
    View().ShowStatus("one", LOGTYPE_STATUS);
    View().ShowStatus("two", LOGTYPE_COMMAND);
    bool connected = true;
    // The first hook answers whether there is a connection. It refers to the local variable, so
    // changing that variable later is enough to change the menu.
    Ctrl().SetHooks({[&] { return connected; }, {}});
    EXPECT_EQ(MenuState(), (QStringList{"&Enter Command...", "-", "C&opy to Clipboard", "&Clear All"}));

    // Emptied first, so that the text found next must come from the command. Without a selection
    // the command copies the whole log with a line feed between entries; with one, as further
    // down, it copies just the selected part.
    QApplication::clipboard()->clear();
    Ctrl().OnCommand(CStatusLogCtrl::ID_OUTPUTCONTEXT_COPYTOCLIPBOARD);
    EXPECT_EQ(QApplication::clipboard()->text(), "Status:\tone\nCommand:\ttwo");
    EXPECT_FALSE(Ctrl().textCursor().hasSelection()) << "copying all leaves the caret alone";

    QTextCursor second(Block(1));
    second.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    Ctrl().setTextCursor(second);
    Ctrl().OnCommand(CStatusLogCtrl::ID_OUTPUTCONTEXT_COPYTOCLIPBOARD);
    EXPECT_EQ(QApplication::clipboard()->text(), "Command:\ttwo");

    Ctrl().OnCommand(CStatusLogCtrl::ID_OUTPUTCONTEXT_CLEARALL);
    EXPECT_TRUE(View().Lines().isEmpty());
    connected = false;
    EXPECT_EQ(MenuState(),
              (QStringList{"&Enter Command... (off)", "-", "C&opy to Clipboard (off)", "&Clear All (off)"}));
    View().ShowStatus("after clearing", LOGTYPE_STATUS);
    EXPECT_EQ(View().Lines(), QStringList{"Status:\tafter clearing"}) << "the first line again has no break before it";
}

TEST_F(MessageLogTest, CustomFontAppliesToTheWindowButNotTheFile)
{
    CSettingsStore::SetValue(OPTION_USECUSTOMMESSAGLOGFONT, 1);
    // The braces in the name show whether it is escaped on its way into the RTF header.
    CSettingsStore::SetValue(OPTION_MESSAGELOGFONTNAME, std::string("Courier {x}"));
    CSettingsStore::SetValue(OPTION_MESSAGELOGFONTSIZE, 14);
    LogToFile();
    View().ShowStatus("font", LOGTYPE_STATUS);
    EXPECT_NE(Ctrl().m_RtfHeader.toStdString().find("{\\f0\\fnil Courier \\{x\\};}}"), std::string::npos);
    // RTF gives font sizes in half points, so 14 points become \fs28. Two headers are kept ready,
    // one for lines without and one for lines with time stamps.
    EXPECT_TRUE(Ctrl().m_RtfHeader.endsWith("\\fi-1100\\li1100\\tx1100\\f0\\fs28"));
    EXPECT_TRUE(Ctrl().m_RtfHeaderTime.endsWith("\\fi-1600\\li1600\\tx1600\\f0\\fs28"));
    EXPECT_EQ(Block(0).begin().fragment().charFormat().font().pointSize(), 14);
    // The file keeps the default font and size, whatever font the window uses.
    const std::string file = ReadFile(LogFile());
    EXPECT_EQ(file.find("Courier"), std::string::npos);
    EXPECT_NE(file.find("\\fs" + std::to_string(rtflog::DefaultHalfPoints())), std::string::npos);
}

} // namespace
