/*
 * Checks that the transfer queue survives closing, killing and restarting the program, in the
 * settings file and in the registry, and that exported and stored items are checked when they are
 * read back. The fixture's Start and End play one program run inside the test process; two tests
 * also start the real executable so that it can be killed. While a program runs, its queue is
 * stored under its instance name, and a normal close moves it to the shared queue. The tests
 * follow this by counting stored items per owner directly in the file or the registry, past the
 * program's own reader.
 */
#include "QueueTestSupport.h"
#include "../mainwindow/DialogAnswerer.h"
#include "../mainwindow/ProgramTestSupport.h"

#include "TempFolder.h"
#include "VsftpdServer.h"

#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/UserInterfaceHooks.h"
#include "platform/gui/GuiDialogs.h"
#include "queue/QueuePersistence.h"
#include "queue/StoredQueueReader.h"
#include "core/PasswordScrambler.h"
#include "core/XmlDocument.h"
#include "StringTable.h"
#include "dialogs/TargetExistsDlg.h"
#include "engine/FileExistsCheck.h"
#include "session/EngineCommandQueue.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace {

using queuetest::Content;
using queuetest::Download;
using queuetest::Server;
using queuetest::Sha256;
using testsupport::ReadWholeFile;

// The program started, ended and started again over one settings file; between two runs
// the settings store forgets everything but its files, as a new process would.
class QueuePersistenceTest : public testsupport::SettingsFixture {
protected:
    // The program is closed first, while the hooks can still answer a question it asks. Then the
    // hooks are emptied, because the message box hook holds a pointer to this fixture and must not
    // outlive it.
    void TearDown() override
    {
        End();
        platform::InstallFileDialogHook({});
        platform::InstallMessageBoxHook({});
        SettingsFixture::TearDown();
    }
    // Without the settings file, the program keeps what the registry says (UseRegistryOnly).
    void Start(bool withSettingsFile = true)
    {
        app = std::make_unique<CMorovantaApp>(folder_->Sub("program/"));
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // whatever `queue` held before.
        ASSERT_TRUE(app->InitInstance(withSettingsFile ? std::vector<std::string>{"-config", SettingsFile()}
                                                       : std::vector<std::string>{}));
        frame = app->MainFrame();
        queue = frame->TransferQueue();
        ASSERT_NE(queue, nullptr);
    }
    void End()
    {
        // Lets TearDown call End also after a test that never started the program.
        if (!app)
            return;
        guitest::CloseProgram(app);
        // Drops what the store holds in memory, so the next Start has to read the files. The file
        // name is set again after the reset and before the store is used.
        CSettingsStore::ResetForTesting();
        CSettingsStore::SetXmlFileName(SettingsFile());
    }
    void Restart()
    {
        End();
        Start();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const CQueueItem& item : queue->Items())
            names.push_back(item.m_RemoteFile);
        return names;
    }
    // Answers file dialogs with `path` and message boxes with `answer`, noting their texts.
    void AnswerDialogs(const std::string& path, int answer)
    {
        // `boxes` thus holds only the texts since the latest call, which is why tests can compare
        // its whole content or its size.
        boxes.clear();
        platform::InstallFileDialogHook(
            [path](const platform::FileDialogCall&) { return std::optional<std::string>(path); });
        platform::InstallMessageBoxHook([this, answer](const platform::MessageBoxCall& call) {
            boxes.push_back(call.text);
            return answer;
        });
    }

    // The QueueItem elements of the stored queue of the instance `owner` ("": the shared one).
    static int StoredItemCount(const std::string& file, const std::string& owner)
    {
        CXmlDocument document;
        if (!document.LoadFile(file))
            return -1;
        int count = 0;
        document.ResetPosition();
        while (document.FindChildElement("TransferQueue")) {
            if (document.GetChildAttribute("Instance") != owner)
                continue;
            // FindChildElement walks on from the current position, and LeaveElement goes back to
            // the queue just counted. The two calls have to pair, or the outer loop would search
            // on at the wrong level.
            document.EnterElement();
            while (document.FindChildElement("QueueItem"))
                ++count;
            document.LeaveElement();
        }
        return count;
    }
    // The item keys below a registry key; -1 when there is no such key.
    static int RegistryItemCount(const std::string& path)
    {
        platform::HKEY key = 0;
        if (platform::RegOpenKey(platform::HKEY_CURRENT_USER, path, &key) != platform::ERROR_SUCCESS)
            return -1;
        // The count is also the index of the next key to ask for: after keys 0, 1 and 2 the call
        // for 3 fails and 3 is returned. An existing key without items gives 0, unlike a key that
        // is gone.
        int count = 0;
        std::string name;
        while (platform::RegEnumKey(key, static_cast<platform::DWORD>(count), &name) == platform::ERROR_SUCCESS)
            ++count;
        platform::RegCloseKey(key);
        return count;
    }
    static std::string InstanceKey(const std::string& instance)
    {
        return std::string(CQueuePersistence::kInstanceRegistryKey) + "\\" + instance;
    }
    // Gives the first owner that is not empty, that is the instance whose own queue is stored; an
    // empty result means that only a shared queue is there or that the file could not be loaded.
    static std::string StoredOwner(const std::string& file)
    {
        CXmlDocument document;
        if (!document.LoadFile(file))
            return {};
        document.ResetPosition();
        while (document.FindChildElement("TransferQueue"))
            if (!document.GetChildAttribute("Instance").empty())
                return document.GetChildAttribute("Instance");
        return {};
    }

    // Owns the running program. `frame` and `queue` point into it, so they are of use only between
    // Start and End and are fetched anew by each Start.
    std::unique_ptr<CMorovantaApp> app;
    CMainFrame* frame = nullptr;
    CTransferQueue* queue = nullptr;
    std::vector<std::string> boxes;
    testsupport::TempFolder local{"morovanta-stored-queue"};
};

TEST_F(QueuePersistenceTest, TheQueueLeftAtCloseComesBackAfterARestartAndRunsToWholeFiles)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    std::vector<std::string> sums;
    for (int n = 0; n < 3; ++n) {
        // Size and seed differ per file, so files that got mixed up or cut short would not match
        // their checksums.
        const std::string bytes = Content(200000 + static_cast<size_t>(n), static_cast<unsigned>(n));
        ASSERT_TRUE(server.PutFile("w" + std::to_string(n) + ".bin", bytes));
        sums.push_back(Sha256(bytes));
    }
    Start();
    queue->AddItem(Download(site, "/", "w0.bin", local.Sub("w0.bin")));
    // A paused and a failed item are both QUEUEPRIO_STOPPED; m_bPaused tells them apart, and it
    // decides that w1.bin is stored while failed.bin is not.
    CQueueItem paused = Download(site, "/", "w1.bin", local.Sub("w1.bin"), QUEUEPRIO_STOPPED);
    paused.m_bPaused = true;
    paused.m_nRetryCount = 4;
    paused.m_nOpenMode = OPENMODE_OPEN;
    queue->AddItem(paused);
    queue->AddItem(Download(site, "/", "failed.bin", local.Sub("failed.bin"), QUEUEPRIO_STOPPED));
    queue->AddItem(Download(site, "/", "w2.bin", local.Sub("w2.bin")));

    // The queue before the close is w0.bin, w2.bin, w1.bin, failed.bin, since waiting items go in
    // front of stopped ones. The order after the restart is this one without the last.
    Restart();
    // The failed item stays behind; the others come back as plain waiting items.
    EXPECT_EQ(Names(), (std::vector<std::string>{"w0.bin", "w2.bin", "w1.bin"}));
    for (const CQueueItem& item : queue->Items()) {
        EXPECT_EQ(item.m_nPriority, QUEUEPRIO_QUEUED) << item.m_RemoteFile;
        EXPECT_EQ(item.m_nRetryCount, 0) << item.m_RemoteFile;
        EXPECT_EQ(item.m_nOpenMode, OPENMODE_NONE) << item.m_RemoteFile;
        EXPECT_EQ(item.m_Server, site) << "the password came back with the server";
    }
    EXPECT_EQ(StoredItemCount(SettingsFile(), CQueuePersistence::InstanceName()), 3)
        << "the items taken at the load stay stored, now as this instance's own queue";
    struct stat info {};
    ASSERT_EQ(::stat(SettingsFile().c_str(), &info), 0);
    // The file holds the passwords of the servers, so only its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    frame->ProcessQueue(QUEUEPROCESS_ALL);
    ASSERT_TRUE(guitest::WaitUntil([&] { return queue->Items().empty(); }, 60000));
    for (int n = 0; n < 3; ++n) {
        std::string arrived;
        ASSERT_TRUE(ReadWholeFile(local.Sub("w" + std::to_string(n) + ".bin"), arrived)) << n;
        EXPECT_EQ(Sha256(arrived), sums[static_cast<size_t>(n)]) << n;
    }
    // The stored copy follows the queue with a delay, so it is polled and not read once.
    ASSERT_TRUE(guitest::WaitUntil(
        [&] { return StoredItemCount(SettingsFile(), CQueuePersistence::InstanceName()) == 0; }, 20000))
        << "finished items leave the stored queue soon";
    Restart();
    EXPECT_TRUE(queue->Items().empty()) << "an item is never loaded twice";
}

TEST_F(QueuePersistenceTest, ChangesOfTheQueueReachTheStoredCopyWhileTheProgramRuns)
{
    Start();
    const CServerInfo site = Server("127.0.0.1", 21, "u", "p");
    for (const char* name : {"a", "b", "c"})
        queue->AddItem(Download(site, "/", name, local.Sub(name)));
    // Start runs the program in the test's own process, so this name is also the owner of its
    // stored queue, and it still holds after End.
    const std::string& self = CQueuePersistence::InstanceName();
    EXPECT_TRUE(guitest::WaitUntil([&] { return StoredItemCount(SettingsFile(), self) == 3; }));
    // Number 1 is b, so a and c stay.
    queue->SetSelected(1, true);
    queue->OnRemove();
    EXPECT_TRUE(guitest::WaitUntil([&] { return StoredItemCount(SettingsFile(), self) == 2; }));
    End();
    // Both counts are needed: a close that copied the items without removing its own queue would
    // have them loaded twice later.
    EXPECT_EQ(StoredItemCount(SettingsFile(), self), 0);
    EXPECT_EQ(StoredItemCount(SettingsFile(), ""), 2) << "at close the items go to the shared queue";
}

// The program in a process of its own, killed with SIGKILL once it runs: its queue and the
// settings are all on disk, and it left no temporary file. A big queue is killed at
// several moments of its load, which reads it in slices.
TEST_F(QueuePersistenceTest, AProgramKilledWhileItRunsLeavesItsWholeQueueAndNoTemporaryFile)
{
    const CServerInfo site = Server("127.0.0.1", 21, "u", "p");
    for (const int kItems : {2000, 30000}) {
        SCOPED_TRACE(kItems);
        WriteFile(SettingsFile(), "");
        CSettingsStore::ResetForTesting();
        CSettingsStore::SetXmlFileName(SettingsFile());
        // No program start prepares the store here, so the test chooses the storage itself before
        // it can save.
        ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
        {
            std::vector<CQueueItem> items;
            for (int n = 0; n < kItems; ++n)
                items.push_back(Download(site, "/", "f" + std::to_string(n), local.Sub("f" + std::to_string(n))));
            // Pointers are taken only after the vector is complete, because push_back may move the
            // items to new memory. `items` has to live until Save returns.
            std::vector<const CQueueItem*> pointers;
            for (const CQueueItem& item : items)
                pointers.push_back(&item);
            CQueuePersistence::Save(pointers); // left by an earlier run
        }
        // From here to the Load at the end, other processes write the file, so this one must not
        // keep its own picture of the settings.
        CSettingsStore::ResetForTesting();
        const std::string leftover = SettingsFile() + ".new-aB3xY9"; // as a save killed midway leaves it
        // Planted once before the three runs: the first start has to clear it away, and it must
        // not be back in the later ones.
        WriteFile(leftover, "<?xml");

        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            QProcess program;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // Lets the program run on a machine without a display.
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            program.setProcessEnvironment(environment);
            program.start(QStringLiteral(MOROVANTA_PROGRAM_PATH),
                          {QStringLiteral("-config"), QString::fromStdString(SettingsFile())});
            ASSERT_TRUE(program.waitForStarted());
            // An instance name begins with the process id and a dash. With the dash in the prefix,
            // process 12 is not taken for 123.
            const std::string owner = std::to_string(program.processId()) + "-";
            // In the second and third run the file still names the killed process before it, so
            // the wait ends only when the new program has taken the queue over from a dead owner.
            EXPECT_TRUE(guitest::WaitUntil([&] { return StoredOwner(SettingsFile()).rfind(owner, 0) == 0; }, 60000))
                << "the running program took the stored queue as its own";
            EXPECT_FALSE(std::filesystem::exists(leftover));
            // Waits 0, 300 and 600 milliseconds, so the three kills hit the program at different
            // stages.
            QThread::msleep(static_cast<unsigned long>(run) * 300); // another moment of the load
            program.kill();
            ASSERT_TRUE(program.waitForFinished(15000));
            // The whole number has to be there after each kill, even when the program had read
            // just a part of the items.
            EXPECT_EQ(StoredItemCount(SettingsFile(), StoredOwner(SettingsFile())), kItems);
        }

        CSettingsStore::SetXmlFileName(SettingsFile());
        std::vector<CStoredQueueItem> loaded;
        int failures = 0;
        int bad = 0;
        // Takes over the queue of the third killed process. The last name is checked as well,
        // which shows that the order held through three owners.
        CQueuePersistence::Load(loaded, failures, bad);
        ASSERT_EQ(loaded.size(), static_cast<std::size_t>(kItems));
        EXPECT_EQ(loaded.back().transfer.m_RemoteFile, "f" + std::to_string(kItems - 1));
        EXPECT_EQ(failures, 0);
    }
}

// A big stored queue is read in slices from the event loop: the window handles what comes
// meanwhile; the stored copy holds every item all along, also after a store while the load
// runs; a close before the end keeps the items read, those added meanwhile and those not
// read yet, each once.
TEST_F(QueuePersistenceTest, ABigStoredQueueLoadsWhileTheWindowAnswersAndACloseMidwayLosesNothing)
{
    constexpr int kItems = 30000;
    WriteFile(SettingsFile(), "");
    ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    const CServerInfo site = Server("127.0.0.1", 21, "u", "p");
    std::vector<std::string> expected;
    {
        std::vector<CQueueItem> items;
        for (int n = 0; n < kItems; ++n) {
            expected.push_back("f" + std::to_string(n));
            items.push_back(Download(site, "/", expected.back(), local.Sub(expected.back())));
        }
        // Built after the vector is full, since growing it would leave the earlier pointers
        // dangling.
        std::vector<const CQueueItem*> pointers;
        for (const CQueueItem& item : items)
            pointers.push_back(&item);
        CQueuePersistence::Save(pointers); // left by an earlier run
    }
    CSettingsStore::ResetForTesting();
    CSettingsStore::SetXmlFileName(SettingsFile());
    const std::string& self = CQueuePersistence::InstanceName();

    Start();
    // Start came back with the load still going on; the rest of the test has no meaning if the
    // queue was already complete here.
    ASSERT_TRUE(queue->IsLoading());
    EXPECT_LT(queue->Items().size(), static_cast<std::size_t>(kItems));
    EXPECT_EQ(StoredItemCount(SettingsFile(), self), kItems) << "taken as this instance's own at once";
    bool handled = false;
    bool loadingWhenHandled = false;
    // Posted behind the load's own work. When it runs, the queue must still be loading, which
    // shows that a slice gives the event loop back before the last item is read.
    QTimer::singleShot(0, frame, [&] {
        handled = true;
        loadingWhenHandled = queue->IsLoading();
    });
    ASSERT_TRUE(guitest::WaitUntil([&] { return handled; }, 60000));
    EXPECT_TRUE(loadingWhenHandled) << "the event waited for the whole load";
    queue->AddItem(Download(site, "/", "added-1", local.Sub("added-1")));
    expected.push_back("added-1");
    // Guards the purpose of the next step: with a finished load, End would no longer test a close
    // midway.
    ASSERT_TRUE(queue->IsLoading());
    End(); // closed before the load ended
    // 30000 items plus added-1, now under the shared owner. The items not yet read can only come
    // from the stored text, since the queue did not hold them at the close.
    EXPECT_EQ(StoredItemCount(SettingsFile(), ""), kItems + 1);
    EXPECT_EQ(StoredItemCount(SettingsFile(), self), 0);

    Start();
    queue->AddItem(Download(site, "/", "added-2", local.Sub("added-2")));
    expected.push_back("added-2");
    // 30000 items, added-1 from the earlier run and added-2 make 30002. Polled, because the store
    // is written some time after the change.
    EXPECT_TRUE(guitest::WaitUntil([&] { return StoredItemCount(SettingsFile(), self) == kItems + 2; }, 60000))
        << "a store while the load runs (or after it) keeps every item";
    End();

    Start();
    const auto fileStamp = [this] {
        struct stat info {};
        ::stat(SettingsFile().c_str(), &info);
        // A file replaced by a new one shows in the inode, one written in place in the size or the
        // time, so either kind of save changes the stamp.
        return std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
               std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    };
    // Taken after Start, when the queue has already been stored under this instance's name; writes
    // after this point would be needless ones.
    const std::string taken = fileStamp();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !queue->IsLoading(); }, 120000));
    std::vector<std::string> names = Names();
    // Both lists are sorted, since items added while a load ran stand among those read from the
    // file. What counts is that none is lost or doubled.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "every item, each once";
    EXPECT_TRUE(boxes.empty());
    // The condition never holds, so this only runs the event loop for the whole time; the result
    // is left unused on purpose.
    guitest::WaitUntil([] { return false; }, 3000); // a few turns of the queue's timer
    EXPECT_EQ(fileStamp(), taken) << "nothing changed, so the queue was not written again";
}

// A store before the load has read every item writes the items not read yet and those
// that could not be read beside the queue's own: whenever the process ends, the next start
// finds every item once, and only the unreadable one goes aside.
TEST_F(QueuePersistenceTest, AStoreBeforeTheLoadEndsKeepsTheItemsNotReadYet)
{
    constexpr int kItems = 5000;
    WriteFile(SettingsFile(), "");
    ASSERT_EQ(CSettingsStore::ChooseStorage(), 1);
    const CServerInfo site = Server("127.0.0.1", 21, "u", "p");
    std::vector<std::string> expected;
    {
        std::vector<CQueueItem> items;
        for (int n = 0; n < kItems; ++n) {
            expected.push_back("f" + std::to_string(n));
            items.push_back(Download(site, "/", expected.back(), local.Sub(expected.back())));
            // Goes in right behind f10 as the 12th stored item, so it falls within the first
            // hundred that are read below.
            if (n == 10)
                items.push_back(Download(site, "/", "unreadable", "")); // no local file
        }
        std::vector<const CQueueItem*> pointers;
        for (const CQueueItem& item : items)
            pointers.push_back(&item);
        CQueuePersistence::Save(pointers);
    }
    // Does for the settings store what a new process would bring: an empty memory and the same
    // file.
    const auto newStart = [this] {
        CSettingsStore::ResetForTesting();
        CSettingsStore::SetXmlFileName(SettingsFile());
    };
    newStart();
    std::vector<CStoredQueueItem> loaded;
    int bad = 0;
    // Take makes the stored queue this instance's own and hands back a reader for the items; each
    // ReadSome then adds to `loaded`.
    std::unique_ptr<CStoredQueueReader> reader = CQueuePersistence::Take(loaded, bad);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->ReadSome(100, loaded));
    // A hundred stored items were read, and the one without a local file counts as a failure, so
    // 99 arrive.
    EXPECT_EQ(loaded.size(), 99u);
    EXPECT_EQ(reader->Failures(), 1);
    std::vector<CQueueItem> running;
    for (const CStoredQueueItem& stored : loaded)
        running.emplace_back(stored.transfer);
    running.push_back(Download(site, "/", "added", local.Sub("added")));
    expected.push_back("added");
    std::vector<const CQueueItem*> pointers;
    for (const CQueueItem& item : running)
        pointers.push_back(&item);
    // The queue's own items go in first and the text not yet turned into items beside them.
    // Without the second argument the items still to be read would vanish from the stored copy.
    CQueuePersistence::Store(pointers, reader->RemainingXml());
    // 100 running items (99 read and one added), 4901 not read yet of the 5001, and the unreadable
    // one: 5002, which is kItems + 2.
    EXPECT_EQ(StoredItemCount(SettingsFile(), CQueuePersistence::InstanceName()), kItems + 2);
    // ReadSome does the work in the condition and returns false at the end, so the body is empty.
    while (reader->ReadSome(1000, loaded)) {
    }
    EXPECT_EQ(loaded.size(), static_cast<std::size_t>(kItems)) << "the store left the reader where it was";
    EXPECT_EQ(loaded.back().transfer.m_RemoteFile, "f" + std::to_string(kItems - 1));

    reader.reset(); // the process ends here, however it ends
    newStart();
    std::vector<CStoredQueueItem> again;
    int failures = 0;
    // Reads the mixture just stored: the added item stands in front of those that had not been
    // read, hence the sorting before the comparison.
    CQueuePersistence::Load(again, failures, bad);
    EXPECT_EQ(failures, 1);
    std::vector<std::string> names;
    for (const CStoredQueueItem& item : again)
        names.push_back(item.transfer.m_RemoteFile);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "every item, each once";
    EXPECT_EQ(StoredItemCount(CQueuePersistence::AsideFileName(), ""), 1) << "only the unreadable item goes aside";
    EXPECT_NE(SettingsFixture::ReadFile(CQueuePersistence::AsideFileName()).find("unreadable"), std::string::npos);
}

// In registry mode too the running program's queue is stored as it changes and goes to
// the shared key at close; the program in a process of its own takes that queue as its own
// at start, a kill leaves it stored, and the next start takes it again.
TEST_F(QueuePersistenceTest, InTheRegistryTheRunningProgramsQueueIsStoredAndAKillLosesNothing)
{
    UseRegistryOnly();
    // The key of this process's own queue, below the key under which each instance has one named
    // after it.
    const std::string own = InstanceKey(CQueuePersistence::InstanceName());
    Start(false);
    const CServerInfo site = Server("127.0.0.1", 21, "u", "p");
    for (const char* name : {"a", "b", "c"})
        queue->AddItem(Download(site, "/", name, local.Sub(name)));
    EXPECT_TRUE(guitest::WaitUntil([&] { return RegistryItemCount(own) == 3; }));
    queue->SetSelected(1, true);
    queue->OnRemove();
    EXPECT_TRUE(guitest::WaitUntil([&] { return RegistryItemCount(own) == 2; }));
    End();
    // -1 and not 0: the instance's key itself is gone after the close, not just emptied.
    EXPECT_EQ(RegistryItemCount(own), -1);
    EXPECT_EQ(RegistryItemCount(CQueuePersistence::kRegistryKey), 2) << "at close the items go to the shared key";

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // Without "-config" the program takes its settings from the registry, like the run before it
    // in this process.
    program.start(QStringLiteral(MOROVANTA_PROGRAM_PATH), {});
    ASSERT_TRUE(program.waitForStarted());
    const std::string owner = std::to_string(program.processId()) + "-";
    // Looks through the instance keys for the one that begins with the started program's process
    // id and counts its items; -1 as long as there is none. It opens the registry at each call, so
    // it can be polled and also asked after the kill.
    auto ownersItems = [&] {
        platform::HKEY key = 0;
        if (platform::RegOpenKey(platform::HKEY_CURRENT_USER, CQueuePersistence::kInstanceRegistryKey, &key) !=
            platform::ERROR_SUCCESS)
            return -1;
        std::string name;
        int found = -1;
        for (platform::DWORD index = 0; platform::RegEnumKey(key, index, &name) == platform::ERROR_SUCCESS; ++index)
            if (name.rfind(owner, 0) == 0)
                found = RegistryItemCount(InstanceKey(name));
        platform::RegCloseKey(key);
        return found;
    };
    EXPECT_TRUE(guitest::WaitUntil([&] { return ownersItems() == 2; }, 60000))
        << "the running program took the stored queue as its own";
    // Accepts both outcomes of the takeover, a shared key left empty (0) and one deleted (-1).
    EXPECT_LE(RegistryItemCount(CQueuePersistence::kRegistryKey), 0);
    program.kill();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(ownersItems(), 2) << "a kill leaves the queue stored";

    std::vector<CStoredQueueItem> loaded;
    int failures = 0;
    int bad = 0;
    // The owner is dead by now, so its queue is free to be taken; a and c come back in their
    // order.
    CQueuePersistence::Load(loaded, failures, bad);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].transfer.m_RemoteFile, "a");
    EXPECT_EQ(loaded[1].transfer.m_RemoteFile, "c");
    EXPECT_EQ(bad, 0);
}

TEST_F(QueuePersistenceTest, PasswordsAreNotStoredInSecureModeOrWhenTheServerSaysSo)
{
    Start();
    CServerInfo forget = Server("127.0.0.1", 21, "u", "secret-one");
    forget.m_bDontRememberPass = 1;
    queue->AddItem(Download(forget, "/", "a", local.Sub("a")));
    queue->AddItem(Download(Server("127.0.0.1", 21, "u", "secret-two"), "/", "b", local.Sub("b")));
    End();
    const std::string stored = SettingsFixture::ReadFile(SettingsFile());
    // Passwords are stored scrambled, so the scrambled text is searched for. The next check has to
    // find the second password, which shows that this search would have found the first one too.
    EXPECT_EQ(stored.find(ScramblePassword("secret-one")), std::string::npos);
    EXPECT_NE(stored.find(ScramblePassword("secret-two")), std::string::npos);

    // Set after End, because End resets the store. The server used next has no flag of its own, so
    // only the mode can keep its password out.
    CSettingsStore::SetValue(OPTION_RUNINSECUREMODE, 1);
    Start();
    queue->AddItem(Download(Server("127.0.0.1", 21, "u", "secret-three"), "/", "c", local.Sub("c")));
    End();
    EXPECT_EQ(SettingsFixture::ReadFile(SettingsFile()).find(ScramblePassword("secret-three")), std::string::npos);
}

// Another instance holding the stored queue's lock (saving, or hung while it saves) is waited
// for a bounded time, with the window still shown at the close; then the user is asked, and
// may wait again or go on. Neither the close nor the start hangs.
TEST_F(QueuePersistenceTest, AnotherInstanceHoldingTheQueueLockIsWaitedForAndThenAskedAbout)
{
    const std::string question = resources::LoadString(resources::text::kQueueLockedByAnotherInstance);
    Start();
    queue->AddItem(Download(Server("127.0.0.1", 21, "u", "p"), "/", "kept", local.Sub("kept")));
    // Stands in for the other instance: the lock is held from this process, and the program has to
    // wait for it all the same.
    auto other = std::make_unique<platform::CNamedMutex>(CQueuePersistence::kMutexName);
    ASSERT_TRUE(other->Held());
    bool shownDuringTheQuestion = false;
    // The window's visibility is to be checked while a real box is open, so the message box hook
    // will not do here.
    platform::gui::InstallGuiDialogs(); // the real message box
    guitest::DialogAnswerer answerer;
    answerer.Expect("MessageBox", [&](QWidget& window) {
        auto& box = static_cast<QMessageBox&>(window);
        boxes.push_back(box.text().toStdString());
        shownDuringTheQuestion = frame->isVisible();
        guitest::SaveScreenshot(box, "queue-lock-question");
        // The lock is released before Retry is clicked. With the lock still held the program would
        // wait and ask again, and the answerer expects just one box.
        other.reset(); // the other instance is done meanwhile
        box.button(QMessageBox::Retry)->click();
    });
    End(); // the close waits, asks, waits again and saves
    platform::gui::RemoveGuiDialogs();
    ASSERT_EQ(boxes, std::vector<std::string>{question});
    EXPECT_TRUE(shownDuringTheQuestion) << "the window stays until the queue is saved";
    EXPECT_EQ(StoredItemCount(SettingsFile(), ""), 1);

    // A start while the lock stays held: asked once, Cancel goes on with an empty queue and
    // leaves the stored one alone.
    other = std::make_unique<platform::CNamedMutex>(CQueuePersistence::kMutexName);
    // Cancel at the start means going on without the stored queue, unlike Retry, which waits once
    // more.
    AnswerDialogs("", platform::IDCANCEL);
    Start();
    EXPECT_EQ(boxes, std::vector<std::string>{question});
    EXPECT_TRUE(Names().empty());
    // Released before the close, so that End can save without asking. The count of 1 then shows
    // that the empty queue did not replace the stored item.
    other.reset();
    End();
    EXPECT_EQ(StoredItemCount(SettingsFile(), ""), 1) << "the item waits for the next start";
    Start();
    EXPECT_EQ(Names(), std::vector<std::string>{"kept"});
}

TEST_F(QueuePersistenceTest, AStoredQueueThatCannotBeReadWholeIsKeptAsideAndTheProgramStarts)
{
    Start();
    queue->AddItem(Download(Server("127.0.0.1", 21, "u", "p"), "/", "good", local.Sub("good")));
    // Without a local file the item can still be stored, but reading it back fails; this makes an
    // unreadable entry by ordinary means.
    CQueueItem empty = Download(Server("127.0.0.1", 21, "u", "p"), "/", "nolocal", "");
    queue->AddItem(empty);
    End();

    AnswerDialogs("", platform::IDOK);
    Start();
    EXPECT_EQ(Names(), std::vector<std::string>{"good"});
    ASSERT_EQ(boxes, std::vector<std::string>{"Error: 1 queue items could not be loaded"});
    const std::string aside = SettingsFixture::ReadFile(CQueuePersistence::AsideFileName());
    EXPECT_NE(aside.find("nolocal"), std::string::npos) << "the unreadable item is kept aside";
    // The aside copy exists already, and the stored queue follows later: it goes from two items to
    // one.
    EXPECT_TRUE(guitest::WaitUntil(
        [&] { return StoredItemCount(SettingsFile(), CQueuePersistence::InstanceName()) == 1; }, 20000))
        << "it leaves the stored queue, so that a kill now does not put it aside twice";
    End();

    // A settings file cut in half: the program starts, and the file stays as it was.
    Start();
    queue->AddItem(Download(Server("127.0.0.1", 21, "u", "p"), "/", "kept", local.Sub("kept")));
    End();
    const std::string whole = SettingsFixture::ReadFile(SettingsFile());
    // Half of the text lacks its closing elements and is no longer well-formed XML, so it cannot
    // be loaded.
    const std::string half = whole.substr(0, whole.size() / 2);
    SettingsFixture::WriteFile(SettingsFile(), half);
    Start();
    EXPECT_TRUE(frame->isVisible() || queue != nullptr);
    End();
    // Compared byte by byte: neither the start nor the close may write over a file that could not
    // be read, since it may still hold the user's data.
    EXPECT_EQ(SettingsFixture::ReadFile(SettingsFile()), half);
}

TEST_F(QueuePersistenceTest, ExportAndImportRoundTripAndAnImportIsMadeSafe)
{
    Start();
    const CServerInfo site = Server("127.0.0.1", 2121, "user", "pw");
    CQueueItem upload = Download(site, "/up", "u.txt", local.Sub("u.txt"));
    upload.m_bDownload = 0;
    upload.m_nRetryCount = 2;
    queue->AddItem(upload);
    queue->AddItem(Download(site, "/", "failed", local.Sub("failed"), QUEUEPRIO_STOPPED));
    CQueueItem paused = Download(site, "/dl", "p.bin", local.Sub("p.bin"), QUEUEPRIO_STOPPED);
    paused.m_bPaused = true;
    queue->AddItem(paused);

    const std::string exported = local.Sub("export.xml");
    // One answer serves each box. The first box asks whether passwords go into the file, and No
    // leaves them out; the second only reports, so its answer does not matter.
    AnswerDialogs(exported, platform::IDNO); // no passwords
    queue->Export();
    const std::string text = SettingsFixture::ReadFile(exported);
    EXPECT_EQ(text.find(ScramblePassword("pw")), std::string::npos) << "passwords only on request";
    EXPECT_NE(text.find("p.bin"), std::string::npos) << "a paused item behind a failed one is exported";
    EXPECT_NE(text.find("Get=\"0\""), std::string::npos);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].find("/failed"), std::string::npos) << "the user is told which items were left out";

    // Round trip, confirmed by the user.
    queue->OnRemove(); // nothing selected: nothing happens
    AnswerDialogs(exported, platform::IDYES);
    const size_t before = queue->Items().size();
    queue->Import();
    ASSERT_EQ(queue->Items().size(), before + 2);
    // The queue was u.txt, failed, p.bin. The imported u.txt goes to the end of the waiting items
    // and in front of the stopped ones, so it is number 1, next to the one that was there.
    const CQueueItem& back = queue->Items()[1];
    EXPECT_EQ(back.m_RemoteFile, "u.txt");
    EXPECT_EQ(back.m_bDownload, 0);
    // An import keeps the retry count, unlike a restart, which sets it back to 0.
    EXPECT_EQ(back.m_nRetryCount, 2);
    // The path given as "/up" reads back with a slash at its end.
    EXPECT_EQ(back.m_RemotePath.GetPath(), "/up/");

    // A hostile file: a target outside any folder, and an action after the transfer.
    const std::string hostile = local.Sub("hostile.txt");
    // The plain text form: one field per line, with an empty line between two items. The local
    // path of the first climbs out of its folder by "..", the second is in order but asks for an
    // action after the transfer.
    SettingsFixture::WriteFile(hostile, "Transfer type: Download\nLocal file: " + local.Sub("x/../../etc-x") +
                                            "\nRemote file: a\nRemote path: " + upload.m_RemotePath.Serialize() +
                                            "\nHost: 127.0.0.1\nPort: 21\nUser: u\n\n"
                                            "Local file: " +
                                            local.Sub("fine.txt") +
                                            "\nRemote file: fine.txt\nRemote path: " + upload.m_RemotePath.Serialize() +
                                            "\nHost: 127.0.0.1\nPort: 21\nUser: u\nOpen after transfer: 3");
    AnswerDialogs(hostile, platform::IDYES);
    const size_t count = queue->Items().size();
    queue->Import();
    ASSERT_EQ(queue->Items().size(), count + 1) << "the dotted target is refused";
    bool found = false;
    for (const CQueueItem& item : queue->Items())
        if (item.m_RemoteFile == "fine.txt") {
            found = true;
            EXPECT_EQ(item.m_nOpenMode, OPENMODE_NONE) << "the delete-after action is reset";
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(boxes.front(), "Error, can't reload queue item!\n/up/a");

    // Direction and transfer mode out of their sets: refused, each named.
    const std::string odd = local.Sub("odd.xml");
    const std::string item = "<File Localfile=\"" + local.Sub("o.bin") +
                             "\" Size=\"1\" Remotefile=\"%s\" Remotepath=\"" + upload.m_RemotePath.Serialize() +
                             "\"/><Server Host=\"127.0.0.1\" Port=\"21\" User=\"u\"/>";
    // Fills the name into the shared template and adds the Data element under test, so the three
    // items differ in just these two places.
    auto named = [&](const char* name, const char* data) {
        std::string text = item;
        text.replace(text.find("%s"), 2, name);
        return "<QueueItem>" + text + data + "</QueueItem>";
    };
    // The first item has a direction other than 0 or 1, the second a negative transfer mode, the
    // third is fine. Two messages in file order and one new item are therefore expected.
    SettingsFixture::WriteFile(
        odd, "<Morovanta><TransferQueue>" + named("direction.bin", "<Data Transfermode=\"2\" Get=\"7\"/>") +
                 named("mode.bin", "<Data Transfermode=\"-3\" Get=\"1\"/>") +
                 named("good.bin", "<Data Transfermode=\"1\" Get=\"1\"/>") + "</TransferQueue></Morovanta>");
    AnswerDialogs(odd, platform::IDYES);
    const size_t withoutOdd = queue->Items().size();
    queue->Import();
    EXPECT_EQ(queue->Items().size(), withoutOdd + 1);
    // An ASSERT, because the next lines index the first two texts.
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("direction.bin"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("mode.bin"), std::string::npos) << boxes[1];

    // Declined: nothing is queued.
    AnswerDialogs(exported, platform::IDNO);
    const size_t unchanged = queue->Items().size();
    queue->Import();
    EXPECT_EQ(queue->Items().size(), unchanged);
}

// Imported downloads whose local file exists (a file, a link to a file) are asked about
// like any other download, against a real server, on the queue's own connections and on
// the main window's; skipped, the files stay as they were.
TEST_F(QueuePersistenceTest, AnImportedDownloadOverAnExistingFileAsksFirst)
{
    testsupport::VsftpdServer server;
    MOROVANTA_START_PEER(server);
    ASSERT_TRUE(server.PutFile("files/plain.txt", "remote-plain"));
    ASSERT_TRUE(server.PutFile("files/linked.txt", "remote-linked"));
    SettingsFixture::WriteFile(local.Sub("plain.txt"), "mine");
    SettingsFixture::WriteFile(local.Sub("elsewhere.txt"), "also mine");
    // A download to linked.txt would write through the link into elsewhere.txt, so that file is
    // the one compared at the end.
    ASSERT_EQ(::symlink(local.Sub("elsewhere.txt").c_str(), local.Sub("linked.txt").c_str()), 0);
    Start();
    const CServerInfo site = Server(server.host(), server.port(), server.user(), server.password());
    for (const char* name : {"plain.txt", "linked.txt"})
        queue->AddItem(Download(site, "/files", name, local.Sub(name)));
    const std::string exported = local.Sub("downloads.xml");
    // The imported items have to log in to a real server, so this export includes the passwords.
    AnswerDialogs(exported, platform::IDYES); // with passwords
    queue->Export();
    queue->SelectAll();
    queue->OnRemove();
    ASSERT_TRUE(queue->Items().empty());

    // A default action set earlier would answer for the user, and no dialog would come.
    CTargetExistsDlg::SetDefaultAction(FILEEXISTS_ASK);
    for (const bool onMainConnection : {false, true}) {
        if (onMainConnection) {
            ASSERT_TRUE(frame->CommandQueue()->Connect(site));
            ASSERT_TRUE(
                guitest::WaitUntil([&] { return frame->IsConnected() && !frame->CommandQueue()->IsBusy(); }, 20000));
            // With multiple connections off, the queue has to use the main window's connection,
            // which was made just before and must be idle.
            if (queue->GetMultipleConnections())
                queue->ToggleMultipleConnections();
        }
        AnswerDialogs(exported, platform::IDYES);
        queue->Import();
        ASSERT_EQ(queue->Items().size(), 2u);
        guitest::DialogAnswerer answerer;
        // One answer per file. Both must be used up, which the wait below checks by Done, so a
        // download that went ahead without asking fails the test.
        for (int n = 0; n < 2; ++n)
            answerer.Expect("TargetExistsDlg", [](QWidget& window) {
                auto& dialog = static_cast<CTargetExistsDlg&>(window);
                dialog.Actions()->button(FILEEXISTS_SKIP)->click();
                dialog.OkButton()->click();
            });
        bool ranOnMainConnection = false;
        queue->StartProcessing(QUEUEPROCESS_ALL);
        ASSERT_TRUE(guitest::WaitUntil(
            [&] {
                // An item leaves the queue when it is done, so which connection it ran on has to
                // be noted while it is active; each poll adds to the flag.
                for (const CQueueItem& item : queue->Items())
                    ranOnMainConnection |= item.m_bActive && item.m_nUsePrimary == QUEUEPRIMARY_RUNNING;
                return queue->Items().empty() && answerer.Done();
            },
            60000))
            << onMainConnection << " " << answerer.Answered().join(',').toStdString();
        EXPECT_EQ(ranOnMainConnection, onMainConnection);
        EXPECT_TRUE(answerer.Unexpected().isEmpty()) << onMainConnection;
        EXPECT_EQ(SettingsFixture::ReadFile(local.Sub("plain.txt")), "mine") << onMainConnection;
        EXPECT_EQ(SettingsFixture::ReadFile(local.Sub("elsewhere.txt")), "also mine") << onMainConnection;
    }
}

TEST_F(QueuePersistenceTest, InTheRegistryTwoInstancesAppendAndKeysOutsideTheNumberingAreLoadedToo)
{
    UseRegistryOnly();
    const CServerInfo site = Server("127.0.0.1", 21, "u", "p");
    CQueueItem first = Download(site, "/", "first", local.Sub("first"));
    CQueueItem second = Download(site, "/", "second", local.Sub("second"));
    CQueuePersistence::Save({&first});
    // Adds to the shared key instead of replacing it, or the first instance's item would be lost.
    CQueuePersistence::Save({&second}); // a second instance closing later
    // A key outside the numbering, without a server (as a crash while writing leaves it).
    platform::HKEY key = 0;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER,
                                       std::string(CQueuePersistence::kRegistryKey) + "\\5", &key),
              platform::ERROR_SUCCESS);
    platform::RegCloseKey(key);
    CQueueItem third = Download(site, "/", "third", local.Sub("third"));
    CQueuePersistence::Save({&third}); // numbered 3: three keys were there

    std::vector<CStoredQueueItem> loaded;
    int failures = 0;
    int bad = 0;
    CQueuePersistence::Load(loaded, failures, bad);
    std::vector<std::string> names;
    for (const CStoredQueueItem& item : loaded)
        names.push_back(item.transfer.m_RemoteFile);
    // The order follows the key numbers 0, 1 and 3. The key 5 lies beyond the count of four keys,
    // so reading by a running number alone would not reach it.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(bad, 0) << "a key without a server is dropped without a message";
    ASSERT_EQ(platform::RegOpenKey(platform::HKEY_CURRENT_USER, CQueuePersistence::kRegistryKey, &key),
              platform::ERROR_SUCCESS);
    std::string name;
    // Asks for the first key below the shared one. The call has to fail, which shows that the key
    // without a server was deleted along with the three good ones.
    EXPECT_NE(platform::RegEnumKey(key, 0, &name), platform::ERROR_SUCCESS) << "every key read is deleted: " << name;
    platform::RegCloseKey(key);
}

} // namespace
