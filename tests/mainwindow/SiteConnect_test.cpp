/*
 * Runs the whole program against a live vsftpd and connects three ways: with a stored password,
 * with one typed into a prompt, and through the site manager. StoreSites comes first, because the
 * drop-down menu and the dialog can only show what it saved. One helper checks each connection and
 * closes it again, so that the next wait cannot be met by the previous session. Modal windows are
 * answered by timers queued before the action that opens them.
 */
#include "GuiTestSupport.h"
#include "ProgramTestSupport.h"
#include "SettingsFixture.h"
#include "VsftpdServer.h"

#include "dialogs/InputDlg.h"
#include "dialogs/SiteManagerDlg.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/SiteTree.h"
#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The main window connecting to stored sites, from the site manager and from the tool
// bar's drop-down menu, against vsftpd.
class SiteConnectTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp stopped early, so the program may not exist.
        // It is closed before the base fixture cleans up what it was using.
        if (app) {
            guitest::CloseProgram(app);
        }
        SettingsFixture::TearDown();
    }

    // Stores the sites: Servers\Vsftpd (default), Servers\Asks (password not stored), Empty.
    void StoreSites(const testsupport::VsftpdServer& server)
    {
        CSiteTree tree;
        CSiteTreeItem* servers = tree.InsertSorted(tree.Root(), "Servers", FolderEntry("Servers"));
        tree.InsertSorted(tree.Root(), "Empty", FolderEntry("Empty"));
        CSiteEntry site;
        site.m_Host = server.host();
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nLogontype = 1;
        site.m_Name = "Vsftpd";
        tree.SetDefaultItem(tree.InsertSorted(servers, site.m_Name, site));
        // Host, port, user and logon type carry over from the first site, so the missing password
        // is what sets this connection apart.
        site.m_Name = "Asks";
        site.m_bDontSavePass = 1;
        site.m_Pass.clear();
        tree.InsertSorted(servers, site.m_Name, site);
        ASSERT_TRUE(CSiteStorage::SaveSites(tree));
    }

    // Compares the whole text and looks at this menu's own level only; null when nothing matches.
    QAction* MenuItem(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // Part of a line is enough, and every line the view still holds is searched.
    bool LogHas(const QString& text) const
    {
        const QStringList lines = frame->GetStatusView()->Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
    }

    void ExpectConnectedAndDisconnect()
    {
        CEngineCommandQueue* queue = frame->CommandQueue();
        // Being connected is not enough: the listing may still be running, and Disconnect has to
        // be accepted. A timeout prints the log.
        ASSERT_TRUE(guitest::WaitUntil([&] { return frame->IsConnected() && !queue->IsBusy(); }))
            << frame->GetStatusView()->Lines().join('\n').toStdString();
        EXPECT_TRUE(LogHas(QStringLiteral("Directory listing successful")));
        ASSERT_TRUE(queue->Disconnect());
        ASSERT_TRUE(guitest::WaitUntil([&] { return !frame->IsConnected() && !queue->IsBusy(); }));
    }

    std::unique_ptr<CMorovantaApp> app;
    // Belongs to the program, so it must not be used after CloseProgram.
    CMainFrame* frame = nullptr;
};

TEST_F(SiteConnectTest, ConnectsFromTheDropDownAndFromTheSiteManager)
{
    testsupport::VsftpdServer server;
    if (!server.Start())
        GTEST_SKIP() << server.Why();
    StoreSites(server);

    QMenu* menu = frame->SiteMenu();
    ASSERT_NE(menu, nullptr);
    // The menu is never opened on screen; emitting the signal by hand makes it fill itself.
    emit menu->aboutToShow();
    // Two entries for three stored items: both sites sit one level down, inside Servers.
    ASSERT_EQ(menu->actions().size(), 2);
    QMenu* empty = MenuItem(menu, "Empty")->menu();
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->actions().size(), 1);
    EXPECT_EQ(empty->actions()[0]->text(), "Empty folder");
    EXPECT_FALSE(empty->actions()[0]->isEnabled());
    QMenu* servers = MenuItem(menu, "Servers")->menu();
    ASSERT_NE(servers, nullptr);
    EXPECT_EQ(servers->defaultAction(), MenuItem(servers, "Vsftpd"));

    MenuItem(servers, "Vsftpd")->trigger();
    ExpectConnectedAndDisconnect();

    // A site without its password asks for it when chosen.
    emit menu->aboutToShow();
    // Fetched again because filling the menu anew may have replaced the submenu.
    servers = MenuItem(menu, "Servers")->menu();
    // Queued before the trigger, since the modal prompt holds trigger() until it is closed; the
    // timer fires inside the prompt's own event loop.
    QTimer::singleShot(0, [&] {
        guitest::WaitUntil([] { return qobject_cast<CInputDlg*>(QApplication::activeModalWidget()) != nullptr; });
        if (auto* prompt = qobject_cast<CInputDlg*>(QApplication::activeModalWidget())) {
            QTest::keyClicks(prompt->Edit(), QString::fromStdString(server.password()));
            prompt->OkButton()->click();
        }
    });
    MenuItem(servers, "Asks")->trigger();
    ExpectConnectedAndDisconnect();

    // The site manager opens on the default site; Connect connects to it.
    QTimer::singleShot(0, [&] {
        guitest::WaitUntil([] { return qobject_cast<CSiteManagerDlg*>(QApplication::activeModalWidget()) != nullptr; },
                           3000);
        if (auto* dialog = qobject_cast<CSiteManagerDlg*>(QApplication::activeModalWidget())) {
            guitest::SaveScreenshot(*dialog, "site-manager-connect");
            qobject_cast<QPushButton*>(dialog->Control(1))->click();
        }
    });
    // The default site has its password stored, so no second prompt needs answering.
    frame->CommandAction(32853)->trigger();
    ExpectConnectedAndDisconnect();
}

} // namespace
