/*
 * Tests how a program is chosen for viewing or editing a file, and what becomes of the local copy
 * opened in it. The first test passes a table of cases to FindProgram; the others start the whole
 * application and reach its queue and watcher through the main frame. Shell scripts in a temporary
 * folder stand in for the programs, and a message box hook answers and records what the user would
 * be asked. A changed copy leads to a question and, on yes, to an upload. The copy goes once its
 * program has ended, unless a change is unsent or the desktop opened the file.
 */
#include "QueueTestSupport.h"

#include "TempFolder.h"
#include "VsftpdServer.h"

#include "session/EngineCommandQueue.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "mainwindow/StatusView.h"
#include "engine/FileExistsCheck.h"
#include "platform/UserInterfaceHooks.h"
#include "queue/ViewEditWatcher.h"
#include "StringTable.h"

#include <sys/stat.h>

namespace {

using queuetest::Server;

// One call of FindProgram: the local file, the list of extensions with their programs, the default
// program, and the result.
struct ProgramCase {
    const char* file;
    const char* custom;
    const char* fallback;
    const char* expected;
};

TEST(ViewEditProgramTest, PerExtensionListThenDefault)
{
    // The list alternates extension and program, parted by ";". For a.c in the second row, "txt"
    // does not match, so "mousepad" is skipped, then "c" matches and gives "gedit --new". Case is
    // ignored, a dot in a folder name makes no extension, and without a match the default comes
    // back even when it is empty.
    const ProgramCase cases[] = {
        {"/t/a.txt", "TXT;mousepad;c;gedit", "vi", "mousepad"},
        {"/t/a.c", "txt;mousepad;c;gedit --new", "vi", "gedit --new"},
        {"/t/a.c", "txt;mousepad;c;gedit;", "vi", "vi"}, // a ";" ending the text: no match
        {"/t/a.md", "txt;mousepad", "vi", "vi"},
        {"/t/noext", "txt;mousepad", "vi", "vi"},
        {"/t.d/noext", "d;mousepad", "vi", "vi"},
        {"/t/a.x;y", "x; y;ed", "vi", "ed"}, // "; " is a ";" inside the field
        {"/t/a.x", "x;sh -c 'a; b'", "", "sh -c 'a;b'"},
        {"/t/a.txt", ";txt;mousepad", "vi", "vi"}, // malformed list: no match
        {"/t/a.txt", "", "", ""},
    };
    for (const ProgramCase& c : cases)
        EXPECT_EQ(CViewEditWatcher::FindProgram(c.file, c.custom, c.fallback), c.expected) << c.file << " " << c.custom;
}

// Answers every message box and remembers it.
class MessageBoxes {
public:
    // The hook keeps a pointer to this object, so the object must stay where it is while the hook
    // is installed. A test creates it in its body, after the application has started, and it is
    // gone again before TearDown closes the application.
    explicit MessageBoxes(int answer)
    {
        platform::InstallMessageBoxHook([this, answer](const platform::MessageBoxCall& call) {
            texts.push_back(call.text);
            // The low four bits of the type hold the set of buttons; icon and other flags lie
            // above them. Only yes/no questions get the chosen answer, all other boxes get IDOK.
            return (call.type & 0x0f) == platform::MB_YESNO ? answer : platform::IDOK;
        });
    }
    // Without this, the next message box would call into a destroyed object.
    ~MessageBoxes() { platform::InstallMessageBoxHook({}); }
    int Count(const std::string& start) const
    {
        int n = 0;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. An empty `start` matches every text, which makes Count("") the number of all
        // boxes.
        for (const std::string& text : texts)
            n += text.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string All() const
    {
        std::string all;
        for (const std::string& text : texts)
            all += text + "\n";
        return all;
    }
    std::vector<std::string> texts;
};

// The main window with a stand-in editor: it saves the file twice, then ends.
class ViewEditTest : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        CSettingsStore::SetValue(OPTION_RETRYDELAY, 0);
        // With a count of 1 the first failure already stops an item, so a failed upload soon comes
        // to rest.
        CSettingsStore::SetValue(OPTION_NUMRETRIES, 1);
        CSettingsStore::SetValue(OPTION_FILEEXISTSACTION, FILEEXISTS_OVERWRITE + 1); // the upload replaces the file
        // The path contains a space, so the option below has to put it in quotes.
        editor = tools.Sub("stand-in editor.sh");
        // The script exits with 3 unless --wait arrives as its first argument and leaves the file
        // as the second. The saves are 1.5 s apart, so that each can be noticed as a change of its
        // own, and mode 0755 makes the script executable.
        ASSERT_TRUE(
            testsupport::WriteWholeFile(editor,
                                        "#!/bin/sh\n"
                                        "[ \"$1\" = --wait ] || exit 3\n"
                                        "sleep 0.5; printf first > \"$2\"; sleep 1.5; printf 'second save' > \"$2\"\n"
                                        "exit 0\n",
                                        0755));
        CSettingsStore::SetValue(OPTION_DEFAULTVIEWEDITPROG, "\"" + editor + "\" --wait");
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        ASSERT_TRUE(app->InitInstance({"-config", SettingsFile()}));
        frame = app->MainFrame();
        queue = frame->TransferQueue();
        watcher = frame->ViewEdit();
        ASSERT_NE(watcher, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion has ended SetUp early, and then there may be no
        // application yet.
        if (app) {
            app->ExitInstance();
            app.reset();
        }
        SettingsFixture::TearDown();
    }
    // Downloads notes.txt for editing into a private folder; returns its local path.
    std::string Edit(const CServerInfo& site)
    {
        CTransferFileInfo transfer;
        transfer.m_LocalFile = "/home/me/notes.txt"; // the local pane's folder is not used
        transfer.m_RemoteFile = "notes.txt";
        transfer.m_RemotePath.SetPath("/");
        transfer.m_bDownload = 1;
        transfer.m_nSize = -1;
        transfer.m_Server = site;
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        frame->AddQueueItem(transfer, true, OPENMODE_VIEWEDIT);
        frame->ProcessQueue(QUEUEPROCESS_NOW);
        // The path appears here only after the download has ended and the program has been opened.
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is passed on
        // as an empty string, which callers must check for.
        EXPECT_TRUE(guitest::WaitUntil([&] { return !watcher->EditedFiles().empty(); })) << Log();
        return watcher->EditedFiles().empty() ? std::string() : watcher->EditedFiles().front();
    }
    std::string Log() const { return frame->GetStatusView()->Lines().join('\n').toStdString(); }
    // Cuts off the last part: "/t/run/1/notes.txt" becomes "/t/run/1". Applied twice, it gives the
    // folder above that.
    static std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }
    static unsigned Mode(const std::string& path)
    {
        struct stat info {};
        // Masking with 07777 removes the file type and keeps the permission bits. A path that
        // cannot be read gives 0, so it fails a comparison with 0700.
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    testsupport::TempFolder tools{"morovanta-editor"};
    std::string editor;
    std::unique_ptr<CMorovantaApp> app;
    // These three are borrowed from `app` and must not be used once TearDown has reset it.
    CMainFrame* frame = nullptr;
    CTransferQueue* queue = nullptr;
    CViewEditWatcher* watcher = nullptr;
};

TEST_F(ViewEditTest, EverySaveIsOfferedAndTheServerHoldsTheLastOne)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("notes.txt", "original"));
    // Installed before the download, because the editor makes its first save 0.5 s after it starts
    // and the question must find an answer.
    MessageBoxes boxes(platform::IDYES);
    const std::string local = Edit(Server(server.host(), server.port(), server.user(), server.password()));
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(Mode(watcher->RunFolder()), 0700u);
    EXPECT_EQ(Mode(Folder(local)), 0700u);
    // The text up to its "%s", followed by the path, is how the question for this very file
    // begins. Taking it from the string table keeps the test independent of the wording.
    const std::string question = resources::LoadString(resources::text::kFileModified);
    const std::string asked = question.substr(0, question.find("%s")) + local;

    std::string remote;
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            // All four parts are needed: two questions show that each save was offered, the empty
            // queue shows that no upload is outstanding, and the content shows that the later save
            // won. The server is read last, only once the rest holds.
            return boxes.Count(asked) == 2 && queue->Items().empty() && server.ReadFile("notes.txt", remote) &&
                   remote == "second save";
        },
        30000))
        << Log() << "\n"
        << boxes.All() << "asked " << boxes.Count(asked) << ", server holds " << remote;
    // The editor has ended and both changes are on the server: the copy goes by itself.
    EXPECT_TRUE(guitest::WaitUntil([&] { return watcher->EditedFiles().empty(); }, 30000));
    EXPECT_NE(::access(local.c_str(), F_OK), 0);
    EXPECT_NE(::access(Folder(local).c_str(), F_OK), 0) << "nothing unsent: the copy is gone";
}

TEST_F(ViewEditTest, AChangeWhoseUploadFailsIsKeptAndTheUserToldWhere)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("notes.txt", "original"));
    MessageBoxes boxes(platform::IDYES);
    const std::string local = Edit(Server(server.host(), server.port(), server.user(), server.password()));
    ASSERT_FALSE(local.empty());
    // The download is done and the first save is still to come, so only the uploads meet the
    // missing server.
    server.Stop();

    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            const auto& items = queue->Items();
            // The list is empty until the first save is offered, hence the check before front().
            // The item must be an upload that is both stopped and no longer active, so that its
            // failure has been fully handled.
            return !items.empty() && !items.front().m_bDownload && items.front().m_nPriority == QUEUEPRIO_STOPPED &&
                   !items.front().m_bActive;
        },
        30000))
        << Log();
    EXPECT_TRUE(watcher->Find(local)->unsent);
    // The editor goes on to its second save and ends about 2 s after its start. Only then could
    // its end have removed the copy, so the list is checked after this wait.
    ASSERT_TRUE(guitest::WaitUntil([&] { return watcher->Find(local)->viewerEnded; }, 30000));
    EXPECT_EQ(watcher->EditedFiles(), std::vector<std::string>{local}) << "the editor's end keeps an unsent change";

    // Finishing by hand must not drop the change either: the file stays, and one box names its
    // path.
    watcher->Finish(local);
    std::string kept;
    ASSERT_TRUE(testsupport::ReadWholeFile(local, kept)) << "a change that was not sent stays";
    EXPECT_FALSE(kept.empty());
    const std::string told = resources::LoadString(resources::text::kViewEditKeptUnsent);
    EXPECT_EQ(boxes.Count(told.substr(0, told.find("%s")) + local), 1);
}

TEST_F(ViewEditTest, AProgramThatCannotStartIsReportedAndTheCopyRemoved)
{
    MessageBoxes boxes(platform::IDYES);
    // The copy belongs at run folder, subfolder, name. Had the ".." been kept, two steps up from
    // the file would lead to the subfolder and not to the run folder.
    const std::string local = watcher->MakeLocalPath("../x");
    ASSERT_EQ(Folder(Folder(local)), watcher->RunFolder()) << "a remote name never leaves its subfolder";
    ASSERT_TRUE(testsupport::WriteWholeFile(local, "text"));
    CSettingsStore::SetValue(OPTION_DEFAULTVIEWEDITPROG, tools.Sub("missing-editor"));
    // Built by hand as if its download had just ended, so the test enters at Open and needs no
    // server.
    CQueueItem item;
    item.m_LocalFile = local;
    item.m_bDownload = 1;
    item.m_nOpenMode = OPENMODE_VIEWEDIT;
    watcher->Open(item);
    // The failed start is dealt with inside Open, so the results are checked without pumping
    // messages.
    EXPECT_TRUE(watcher->EditedFiles().empty());
    EXPECT_NE(::access(local.c_str(), F_OK), 0);
    EXPECT_EQ(boxes.Count("Unable to start"), 1);
}

// A viewer that changes nothing: its copy stays while it runs and goes when it ends.
TEST_F(ViewEditTest, AnUnchangedCopyIsRemovedWhenItsViewerEnds)
{
    MessageBoxes boxes(platform::IDYES);
    const std::string release = tools.Sub("release");
    const std::string viewer = tools.Sub("viewer.sh");
    // The viewer reads the file once and then loops until `release` exists, so the test decides
    // when it ends.
    ASSERT_TRUE(testsupport::WriteWholeFile(
        viewer, "#!/bin/sh\ncat \"$1\" > /dev/null\nwhile [ ! -e \"" + release + "\" ]; do sleep 0.1; done\n", 0755));
    CSettingsStore::SetValue(OPTION_DEFAULTVIEWEDITPROG, viewer);
    const std::string local = watcher->MakeLocalPath("notes.txt");
    ASSERT_TRUE(testsupport::WriteWholeFile(local, "text"));
    CQueueItem item;
    item.m_LocalFile = local;
    item.m_bDownload = 1;
    item.m_nOpenMode = OPENMODE_VIEWEDIT;
    watcher->Open(item);
    ASSERT_EQ(watcher->EditedFiles(), std::vector<std::string>{local});
    // Gives a removal that came too early the chance to happen before the file is looked for.
    QCoreApplication::processEvents();
    EXPECT_EQ(::access(local.c_str(), F_OK), 0) << "the viewer still runs";

    // The viewer looks every 0.1 s, so it ends shortly after this.
    ASSERT_TRUE(testsupport::WriteWholeFile(release, ""));
    EXPECT_TRUE(guitest::WaitUntil([&] { return watcher->EditedFiles().empty(); }, 30000));
    EXPECT_NE(::access(local.c_str(), F_OK), 0);
    EXPECT_NE(::access(Folder(local).c_str(), F_OK), 0);
    // Without a save there is nothing to offer, so any box at all is an error.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
}

// No program chosen: the desktop opens the file. Its launcher ends at once, the program it
// started goes on, so the copy stays and its saves are still offered.
TEST_F(ViewEditTest, WithoutAProgramTheDesktopOpensTheFileAndTheCopyStays)
{
    // Answering no means that the save at the end starts no upload, so no server is needed.
    MessageBoxes boxes(platform::IDNO);
    const std::string opened = tools.Sub("opened");
    // The name is written aside and moved in whole, so the test never reads a half-written file.
    ASSERT_TRUE(testsupport::WriteWholeFile(tools.Sub("xdg-open"),
                                            "#!/bin/sh\nprintf '%s' \"$1\" > \"" + opened + ".new\" && mv \"" + opened +
                                                ".new\" \"" + opened + "\"\nexit 0\n",
                                            0755));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The tools folder goes first, so its xdg-open is found before an installed one. The old path
    // follows, as the script still needs mv.
    setenv("PATH", (tools.path() + ":" + path).c_str(), 1);
    CSettingsStore::SetValue(OPTION_DEFAULTVIEWEDITPROG, std::string());
    const std::string local = watcher->MakeLocalPath("notes.txt");
    ASSERT_TRUE(testsupport::WriteWholeFile(local, "text"));
    CQueueItem item;
    item.m_LocalFile = local;
    item.m_bDownload = 1;
    item.m_nOpenMode = OPENMODE_VIEWEDIT;
    watcher->Open(item);
    const bool launched = guitest::WaitUntil([&] { return ::access(opened.c_str(), F_OK) == 0; }, 30000);
    // Put back before the assertion, which would leave the test on failure and pass the changed
    // PATH on to later tests.
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(launched) << boxes.All();
    std::string given;
    ASSERT_TRUE(testsupport::ReadWholeFile(opened, given));
    EXPECT_EQ(given, local);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.All();
    // Long after the launcher ended, the copy is still there and a save is noticed.
    guitest::WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(watcher->EditedFiles(), std::vector<std::string>{local});
    EXPECT_EQ(::access(local.c_str(), F_OK), 0);
    // The test itself makes this save. With the launcher long gone, it can only be noticed by
    // watching the file.
    ASSERT_TRUE(testsupport::WriteWholeFile(local, "changed"));
    EXPECT_TRUE(guitest::WaitUntil([&] { return boxes.Count("") > 0; }, 30000)) << "the save is offered";
}

} // namespace
