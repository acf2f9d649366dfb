/*
 * Changes the language through the options dialog of a running main window and checks that the
 * visible texts follow without a restart. The fixture installs one German module, starts the
 * application and keeps its frame. RunSettings opens the dialog and hands it to a test's function,
 * Choose picks an entry and confirms it, and Shown and ContextMenusShown collect texts to compare
 * before and after. The string table is shared by the whole process, so TearDown resets it once
 * the program is closed.
 */
#include "GuiTestSupport.h"
#include "ProgramTestSupport.h"
#include "SettingsFixture.h"

#include "ResourceText.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "dialogs/OptionsDlg.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalTreeCtrl.h"
#include "panes/LocalView.h"
#include "panes/RemoteListCtrl.h"
#include "queue/QueueListCtrl.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

// The main window's settings command over a language module installed in the program folder.
class OptionsLanguageTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // The module leaves texts out on purpose, such as the title of the local list's menu, to
        // show that these stay English. The entry 32853 carries a shortcut after a tab, which must
        // not turn up in the action's text.
        std::ofstream(folder_->Sub("program/de.lng")) << "ProductName=Morovanta Language DLL\n"
                                                         "Comments=Deutsch (German)\n"
                                                         "FileVersion=2.2.9.0\n"
                                                         "[Strings]\n"
                                                         "2800=Verbindung\n"
                                                         "2808=Sprache\n"
                                                         "3110=Lokale Datei\n"
                                                         "[Menus]\n"
                                                         "1=&Datei\n"
                                                         "8=&Spalten\n"
                                                         "32853=&Servermanager...\tStrg+S\n"
                                                         "32863=&Wiederherstellen\n"
                                                         "57344=In den Infobereich\n"
                                                         "32780=&Herunterladen\n"
                                                         "32794=&Hochladen\n"
                                                         "32804=Hoch&laden\n"
                                                         "32831=Warteschlange &abarbeiten\n";
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
    }
    void TearDown() override
    {
        // The pointer is null when SetUp failed before it made the application; CloseProgram would
        // use it unchecked.
        if (app) {
            guitest::CloseProgram(app);
        }
        resources::ReplaceStrings({});
        SettingsFixture::TearDown();
    }

    // Runs the settings command; `work` acts in the options dialog while it is open.
    void RunSettings(const std::function<void(COptionsDlg&)>& work)
    {
        auto* settings = frame->findChild<QAction*>(QStringLiteral("SettingsCommand"));
        ASSERT_NE(settings, nullptr);
        bool worked = false;
        // The timer has to be set before the trigger, because trigger returns only after the
        // dialog has closed. The function therefore runs inside the dialog's own event loop.
        QTimer::singleShot(100, frame, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<COptionsDlg*>(window);
                if (dialog != nullptr && dialog->isVisible()) {
                    worked = true;
                    work(*dialog);
                    // A function that only reads, or that a failed ASSERT ended early, leaves the
                    // dialog open; without this reject the trigger below would not return.
                    if (dialog->isVisible())
                        dialog->reject();
                }
            }
        });
        settings->trigger();
        // Without this check a dialog that never opened would pass unnoticed, as none of the
        // expectations in the function would have run.
        EXPECT_TRUE(worked) << "the options dialog opened";
    }
    static QListWidget* LanguageList(COptionsDlg& dialog)
    {
        // Showing the page is a side effect that callers count on: the caption read after this
        // call is the title of the Language page.
        dialog.ShowPage(&dialog.m_Language);
        return qobject_cast<QListWidget*>(dialog.m_Language.Control(1053));
    }
    static QString TopTitle(COptionsDlg& dialog) { return dialog.Tree()->topLevelItem(0)->text(0); }
    static void Choose(COptionsDlg& dialog, const QString& language)
    {
        QListWidget* list = LanguageList(dialog);
        // The name must match in full, as in "Deutsch (German)"; "Deutsch" alone selects nothing.
        list->setCurrentItem(list->findItems(language, Qt::MatchExactly).value(0));
        dialog.OkButton()->click();
    }

    // What the user sees of the menus, the tray menu, the tray command and the queue's columns.
    QStringList Shown() const
    {
        QStringList shown;
        // The menus are reached by position: the fourth of the bar, the last but one entry in it
        // and the sixth entry of that. Whoever adds or moves a menu entry has to adjust these
        // indexes. The order of the seven texts is the order of the lists in the tests.
        const QList<QAction*> bar = frame->menuBar()->actions();
        shown << bar.value(0)->text();
        QMenu* view = bar.value(3)->menu();
        QMenu* localList = view->actions().value(view->actions().size() - 2)->menu();
        shown << localList->title() << localList->actions().value(5)->menu()->title();
        shown << frame->CommandAction(32853)->text() << frame->TrayMenu()->actions().value(0)->text();
        shown << frame->MinimizeToTrayAction()->text();
        shown << frame->QueueList()->model()->headerData(0, Qt::Horizontal).toString();
        return shown;
    }

    // The first entry of each context menu: the remote list, the local list, the local tree, the queue.
    QStringList ContextMenusShown() const
    {
        // The menus are requested anew on each call, so the texts are those of the language in use
        // at that moment.
        QStringList shown;
        shown << frame->findChild<CRemoteListCtrl*>()->BuildContextMenu()->actions().value(0)->text();
        shown << frame->findChild<CLocalListCtrl*>()->MakeContextMenu()->actions().value(0)->text();
        shown << frame->GetLocalTreeView()->GetTreeCtrl()->MakeContextMenu()->actions().value(0)->text();
        shown << frame->QueueList()->CreateContextMenu()->actions().value(0)->text();
        return shown;
    }

    std::unique_ptr<CMorovantaApp> app;
    // Borrowed from app; it must not be used once CloseProgram has reset app.
    CMainFrame* frame = nullptr;
};

TEST_F(OptionsLanguageTest, ChoosingAnInstalledLanguageSwitchesTheTextsAndEnglishSwitchesBack)
{
    RunSettings([](COptionsDlg& dialog) {
        EXPECT_EQ(TopTitle(dialog), "Connection");
        QListWidget* list = LanguageList(dialog);
        // English is always offered and needs no module, so one installed module makes two
        // entries. A failed ASSERT leaves only this function, and RunSettings then closes the
        // dialog.
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->currentItem()->text(), "English");
        Choose(dialog, QStringLiteral("Deutsch (German)"));
    });
    // The stored name is the Comments text of the module, not its file name.
    EXPECT_EQ(CSettingsStore::GetText(OPTION_LANGUAGE), "Deutsch (German)");
    EXPECT_EQ(resources::LoadString(2800), "Verbindung");
    // At once, without a new start; what the module leaves out stays English.
    EXPECT_EQ(Shown(), (QStringList{"&Datei", "Local &list view", "&Spalten", "&Servermanager...", "&Wiederherstellen",
                                    "In den Infobereich", "Lokale Datei"}));
    frame->show();
    EXPECT_TRUE(guitest::SaveScreenshot(*frame, "mainwindow-menus-in-german"));

    // The next opening speaks the new language and shows it as the one in use.
    RunSettings([](COptionsDlg& dialog) {
        // Both the tree's first title and string 2800 are "Verbindung" now, so the dialog takes
        // its texts when it opens and not once per program run.
        EXPECT_EQ(TopTitle(dialog), "Verbindung");
        EXPECT_EQ(LanguageList(dialog)->currentItem()->text(), "Deutsch (German)");
        EXPECT_EQ(dialog.Caption()->Title(), "Sprache") << "the shown page's title";
        Choose(dialog, QStringLiteral("English"));
    });
    EXPECT_EQ(CSettingsStore::GetText(OPTION_LANGUAGE), "English");
    EXPECT_EQ(resources::LoadString(2800), "Connection");
    // The way back must restore each text the module had replaced; a switch that only laid new
    // texts over old ones would leave German here.
    EXPECT_EQ(Shown(), (QStringList{"&File", "Local &list view", "&Columns", "&Site Manager...", "&Restore",
                                    "Minimize to tray", "Local Filename"}));
}

TEST_F(OptionsLanguageTest, TheContextMenusFollowTheChosenLanguageAtOnce)
{
    // The local list and the local tree share the English text "&Upload" but have separate
    // numbers, 32794 and 32804. The module gives them different accelerators, "&Hochladen" and
    // "Hoch&laden", so the German comparison also shows that each menu uses its own number.
    const QStringList english{"&Download", "&Upload", "&Upload", "&Process Queue"};
    EXPECT_EQ(ContextMenusShown(), english);
    RunSettings([](COptionsDlg& dialog) { Choose(dialog, QStringLiteral("Deutsch (German)")); });
    EXPECT_EQ(ContextMenusShown(),
              (QStringList{"&Herunterladen", "&Hochladen", "Hoch&laden", "Warteschlange &abarbeiten"}));
    RunSettings([](COptionsDlg& dialog) { Choose(dialog, QStringLiteral("English")); });
    EXPECT_EQ(ContextMenusShown(), english);
}

} // namespace
