/*
 * Tests four small widgets without the main window: a blinking light, a progress bar that avoids
 * needless repaints, a button with a menu at its right end, and a clickable link. Each test sends
 * the widget calls or Qt events and reads its state back. Timing matters in two places: the light
 * is checked before and after its blink time runs out, and the button's menu is answered by a
 * timer because the press does not return while the menu is open. The link's URL opener and
 * colours are static, so tests that change them must set them again for those that follow.
 */
#include "GuiTestSupport.h"

#include "mainwindow/DropMenuButton.h"
#include "mainwindow/HyperLink.h"
#include "mainwindow/LedCtrl.h"
#include "mainwindow/PercentProgressCtrl.h"
#include "platform/UserInterfaceHooks.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // An event filter sees the widget's events without the widget having to be subclassed.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget still paints as usual.
        return false;
    }
};

TEST(LedCtrl, BlinkKeepsTheLightOnUntilTheLastBlinkEnds)
{
    CLedCtrl led;
    led.SetLed(16, CLedCtrl::kStateOff, 0);
    led.show();
    led.Blink(100);
    EXPECT_EQ(led.State(), CLedCtrl::kStateOn);
    led.Blink(60 * 60 * 1000); // restarts the time with an hour
    // Three times the first blink's 100 ms: had its timer survived the second call, the light
    // would be off by now.
    QTest::qWait(300);
    EXPECT_EQ(led.State(), CLedCtrl::kStateOn) << "the first blink's time ended the second";
    // A shorter time must replace the longer one too, otherwise the light would stay on for the
    // rest of the hour.
    led.Blink(100);
    EXPECT_TRUE(guitest::WaitUntil([&] { return led.State() == CLedCtrl::kStateOff; }))
        << "the last blink's time did not end the hour's";
    EXPECT_EQ(led.ColourRow(), 16);
}

TEST(PercentProgressCtrl, RepaintsOnlyWhenTheFilledWidthChanges)
{
    CPercentProgressCtrl progress;
    progress.resize(100, 16);
    progress.show();
    // Lets the paints caused by show() go by before counting starts.
    QCoreApplication::processEvents();
    PaintCounter paints(&progress);

    progress.SetPos(10);
    // No event loop has run since SetPos, so the paint must have happened inside the call.
    const int afterFirst = paints.count;
    EXPECT_GE(afterFirst, 1);
    EXPECT_EQ(progress.SetPos(10), 10);
    EXPECT_EQ(paints.count, afterFirst) << "same width, no repaint";
    progress.SetPos(20);
    EXPECT_GT(paints.count, afterFirst);
    EXPECT_EQ(progress.PercentText(), "20%");

    const int beforeResize = paints.count;
    progress.resize(120, 16);
    // The resize's own paints are handled here, so that they are not taken for the work of the
    // next SetPos.
    QCoreApplication::processEvents();
    const int afterResize = paints.count;
    // The position stays at 20, but a fifth of the width is now 24 pixels instead of 20.
    progress.SetPos(20);
    EXPECT_GT(paints.count, afterResize) << "the first position after a resize repaints";
    (void)beforeResize;

    // A position past the end of the range is not cut off in the text.
    progress.SetPos(150);
    EXPECT_EQ(progress.PercentText(), "150%");
    EXPECT_EQ(progress.SetStep(5), 1);
    // With equal ends there is no span to take a percentage of, so the text is empty.
    progress.SetRange(50, 50);
    EXPECT_EQ(progress.PercentText(), "") << "an empty range draws nothing";
}

class DropMenuButtonTest : public testing::Test {
protected:
    void SetUp() override
    {
        button = std::make_unique<CDropMenuButton>(QStringLiteral("Quickconnect"), nullptr, 1);
        // The clicks below depend on this size: x = 115 falls in the menu zone at the right end, x
        // = 30 in the main part.
        button->resize(120, 24);
        button->show();
        button->SetCommandHandler([this](unsigned int id) { commands.push_back(id); });
    }
    // Chooses the menu item `index` as soon as the menu is open.
    void ChooseWhenOpen(int index)
    {
        // Must be called before the press that opens the menu, as that press returns only once the
        // menu has closed.
        QTimer::singleShot(50, [this, index] {
            QMenu* menu = button->Menu();
            // Noted while the menu is open; by the time the test can check, it is closed again.
            wasOpen = menu->isVisible();
            wasDrawnOpen = button->IsMenuOpen();
            menu->actions()[index]->trigger();
            // trigger() runs the action but does not close the menu, and the waiting press would
            // not return.
            menu->close();
        });
    }
    std::unique_ptr<CDropMenuButton> button;
    std::vector<unsigned int> commands;
    bool wasOpen = false;
    bool wasDrawnOpen = false;
};

TEST_F(DropMenuButtonTest, WithoutMenuItemsTheRightEndIsAnOrdinaryClick)
{
    // The same point as in the next test: the zone only acts as one when the menu has items.
    QSignalSpy clicks(button.get(), &QPushButton::clicked);
    QTest::mouseClick(button.get(), Qt::LeftButton, {}, QPoint(115, 12));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(button->HasMenu());
}

TEST_F(DropMenuButtonTest, ArrowZoneOpensTheMenuAndSendsTheChosenCommandWithoutAClick)
{
    button->AppendMenuItem(32834);
    button->AppendMenuItem(0); // separator
    button->AppendMenuItem(32835);
    EXPECT_EQ(button->Menu()->actions()[0]->text(), "Connect and &bypass proxy settings");
    EXPECT_TRUE(button->Menu()->actions()[1]->isSeparator());
    QSignalSpy clicks(button.get(), &QPushButton::clicked);
    // The separator counts as an item, so index 2 is command 32835.
    ChooseWhenOpen(2);
    QTest::mousePress(button.get(), Qt::LeftButton, {}, QPoint(115, 12));
    QTest::mouseRelease(button.get(), Qt::LeftButton, {}, QPoint(115, 12));
    EXPECT_TRUE(wasOpen);
    EXPECT_TRUE(wasDrawnOpen);
    EXPECT_FALSE(button->IsMenuOpen());
    EXPECT_EQ(commands, std::vector<unsigned int>{32835});
    EXPECT_EQ(clicks.count(), 0);

    // The main part still clicks; a press dragged off the button sends no click.
    QTest::mouseClick(button.get(), Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(clicks.count(), 1);
    QTest::mousePress(button.get(), Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_TRUE(button->IsPressed());
    QTest::mouseMove(button.get(), QPoint(300, 80));
    // A move changes no button, hence NoButton, while the left one is given as still held; that
    // makes it a drag.
    QMouseEvent away(QEvent::MouseMove, QPointF(300, 80), button->mapToGlobal(QPointF(300, 80)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(button.get(), &away);
    EXPECT_FALSE(button->IsPressed());
    QMouseEvent back(QEvent::MouseMove, QPointF(30, 12), button->mapToGlobal(QPointF(30, 12)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(button.get(), &back);
    EXPECT_TRUE(button->IsPressed()) << "back over the button it is drawn pressed again";
    // Leaves once more so that the release falls outside; the click count must stay at 1.
    QCoreApplication::sendEvent(button.get(), &away);
    QTest::mouseRelease(button.get(), Qt::LeftButton, {}, QPoint(300, 80));
    EXPECT_EQ(clicks.count(), 1);

    // Items can be inserted by position and removed again.
    EXPECT_TRUE(button->InsertMenuItem(0, 32836, QStringLiteral("1 host"), 0));
    EXPECT_EQ(button->Menu()->actions()[0]->text(), "1 host");
    EXPECT_TRUE(button->RemoveMenuItem(0));
    // Three items are left after the removal, so position 10 is out of range and is refused, for
    // removing as for inserting.
    EXPECT_FALSE(button->RemoveMenuItem(10));
    EXPECT_FALSE(button->InsertMenuItem(10, 32835, 0));
}

class HyperLinkTest : public testing::Test {
protected:
    // Recorded message boxes outlive a test, so they are cleared for the counts below to be its
    // own.
    void SetUp() override { platform::ClearRecordedUserInterfaceCalls(); }
    // The opener is static and may hold references to a finished test's local variables, so it is
    // taken out after each test.
    void TearDown() override { CHyperLink::SetUrlOpener({}); }
};

TEST_F(HyperLinkTest, ClickOpensTheUrlAndMarksTheLinkVisited)
{
    std::vector<QString> opened;
    CHyperLink::SetUrlOpener([&](const QString& url) {
        opened.push_back(url);
        return true;
    });
    CHyperLink link(nullptr, QStringLiteral("Home page"), QStringLiteral("https://example.test/"));
    link.show();
    link.activateWindow();
    // A widget has keyboard focus only in the active window, which the focus check below relies
    // on.
    ASSERT_TRUE(guitest::WaitUntil([&] { return link.isActiveWindow(); }));
    EXPECT_EQ(link.toolTip(), "https://example.test/");
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("https://example.test/")});
    EXPECT_TRUE(link.IsVisited());
    EXPECT_TRUE(link.hasFocus());
    // The keyboard follows the link as well, and a visited link opens again.
    QTest::keyClick(&link, Qt::Key_Space);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(platform::RecordedMessageBoxes().empty());
}

TEST_F(HyperLinkTest, FailedOpenSaysWhyAndLeavesTheLinkUnvisited)
{
    // An opener returning false stands for a failed open and leads to the message box.
    CHyperLink::SetUrlOpener([](const QString&) { return false; });
    CHyperLink link(nullptr, QStringLiteral("mail"), QStringLiteral("mailto:x@example.test"));
    link.FollowLink();
    EXPECT_FALSE(link.IsVisited());
    const auto boxes = platform::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Can't open link:\n\nThere is no application associated\nwith the given filename extension.");
    // The mask keeps the icon bits and drops the button bits: 0x31 & 0xF0 is 0x30, the warning
    // icon.
    EXPECT_EQ(boxes[0].type & 0xF0, platform::MB_ICONWARNING);
    EXPECT_EQ(CHyperLink::LinkErrorText(77), "Unknown Error (77) occurred.");
    EXPECT_EQ(CHyperLink::LinkErrorText(2), "The specified file was not found.");
}

TEST_F(HyperLinkTest, StylesColoursAndFitting)
{
    CHyperLink link(nullptr, QStringLiteral("link"), QStringLiteral("https://example.test/"));
    // The first argument is removed and the second added; the same style in both changes nothing,
    // which is reported as false.
    EXPECT_FALSE(link.ChangeLinkStyle(CHyperLink::StyleUnderline, CHyperLink::StyleUnderline));
    EXPECT_TRUE(link.ChangeLinkStyle(CHyperLink::StyleUnderline, CHyperLink::StyleNoHandCursor));
    EXPECT_FALSE(link.font().underline());
    EXPECT_NE(link.cursor().shape(), Qt::PointingHandCursor);

    CHyperLink::SetLinkColours(Qt::blue, Qt::red, Qt::darkMagenta, Qt::green);
    // The colours are shared by all links, so one created earlier takes the new ones; the first is
    // for a link not yet visited.
    EXPECT_EQ(link.CurrentColour(), QColor(Qt::blue));

    // Auto-size with centred text shrinks around the text about its former middle.
    CHyperLink centred;
    centred.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    centred.setGeometry(0, 0, 300, 40);
    centred.SetLinkText(QStringLiteral("abc"));
    const int textWidth = centred.fontMetrics().size(Qt::TextSingleLine, QStringLiteral("abc")).width();
    EXPECT_LE(std::abs(centred.width() - textWidth), 1);
    // The label spanned x = 0 to 299, whose whole-number middle is 149, hence the tolerance of one
    // pixel.
    EXPECT_LE(std::abs(centred.geometry().center().x() - 150), 1);
    // TearDown resets only the opener, so the shared colours are set again here.
    CHyperLink::SetLinkColours(QColor(0, 0, 255), QColor(0, 128, 128), QColor(128, 0, 128), QColor(255, 0, 0));
}

} // namespace
