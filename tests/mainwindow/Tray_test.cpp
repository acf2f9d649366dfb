/*
 * Starts the whole application, sends its main window to the tray and brings it back. The first
 * test swaps in a recording icon to see when the icon is shown; the second uses the window's real
 * icon and emits its click signals directly. Both set the option before the start, and close the
 * window and wait for its closed signal before ExitInstance.
 */
#include "GuiTestSupport.h"
#include "SettingsFixture.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "platform/gui/TrayIcon.h"

#include <QAction>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A notification-area icon that only records whether it is shown (the offscreen platform
// has no notification area).
class ShownTrayIcon : public platform::gui::ITrayIcon {
public:
    void SetIcon(const QIcon&) override {}
    void SetToolTip(const QString&) override {}
    void SetMenu(QMenu*) override {}
    void ShowIcon() override { shown = true; }
    void HideIcon() override { shown = false; }
    bool IsShown() const override { return shown; }
    // Starts false, so a true value can only come from a ShowIcon call made after the frame
    // received this icon.
    bool shown = false;
};

class TrayTest : public testsupport::SettingsFixture {};

TEST_F(TrayTest, TheMinimizeToTrayCommandHidesTheWindowAndTheIconRestoresIt)
{
    // Each value gets its own application. With 1 the command must stay invisible, so the trip to
    // the tray is tried only with 2.
    for (int option : {1, 2}) {
        CSettingsStore::SetValue(OPTION_MINIMIZETOTRAY, option);
        CMorovantaApp app(folder_->Sub("program/"));
        ASSERT_TRUE(app.InitInstance({"-config", SettingsFile()}));
        CMainFrame& frame = *app.MainFrame();
        ASSERT_TRUE(guitest::WaitUntil([&] { return frame.isVisible(); }));
        auto tray = std::make_unique<ShownTrayIcon>();
        // The frame takes ownership in the next step, so this plain pointer is kept for the checks
        // and is good only while the frame holds the icon.
        ShownTrayIcon* icon = tray.get();
        frame.ReplaceTrayIcon(std::move(tray));
        ASSERT_NE(frame.MinimizeToTrayAction(), nullptr);
        EXPECT_EQ(frame.MinimizeToTrayAction()->isVisible(), option == 2) << option;

        if (option == 2) {
            EXPECT_FALSE(icon->IsShown()) << "no icon before the window first goes to the tray";
            // The second round shows that a restored window can go to the tray again and that the
            // icon is shown and hidden anew.
            for (int round = 0; round < 2; ++round) {
                frame.MinimizeToTrayAction()->trigger();
                EXPECT_TRUE(frame.isHidden());
                EXPECT_TRUE(icon->IsShown());
                icon->onDoubleClicked();
                QCoreApplication::processEvents();
                EXPECT_TRUE(frame.isVisible());
                EXPECT_FALSE(icon->IsShown());
            }
        }
        bool closed = false;
        QObject::connect(&frame, &CMainFrame::closed, [&] { closed = true; });
        frame.close();
        EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }));
        app.ExitInstance();
    }
}

// The real icon: only a double click restores the window; a single click, a middle click or
// the context-menu click leave it behind the icon.
TEST_F(TrayTest, OnlyADoubleClickOnTheIconRestoresTheWindow)
{
    CSettingsStore::SetValue(OPTION_MINIMIZETOTRAY, 2);
    CMorovantaApp app(folder_->Sub("program/"));
    ASSERT_TRUE(app.InitInstance({"-config", SettingsFile()}));
    CMainFrame& frame = *app.MainFrame();
    ASSERT_TRUE(guitest::WaitUntil([&] { return frame.isVisible(); }));
    auto* icon = frame.findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);

    frame.MinimizeToTrayAction()->trigger();
    ASSERT_TRUE(frame.isHidden());
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context}) {
        emit icon->activated(reason);
        // Lets a queued reaction run first; otherwise a click that wrongly restores the window a
        // moment later would go unnoticed.
        QCoreApplication::processEvents();
        EXPECT_TRUE(frame.isHidden()) << reason;
    }
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(guitest::WaitUntil([&] { return frame.isVisible(); }));
    EXPECT_TRUE(guitest::SaveScreenshot(frame, "mainwindow-restored-from-tray"));

    // Connected before close(), since the signal may come during that call.
    bool closed = false;
    QObject::connect(&frame, &CMainFrame::closed, [&] { closed = true; });
    frame.close();
    EXPECT_TRUE(guitest::WaitUntil([&] { return closed; }));
    app.ExitInstance();
}

} // namespace
