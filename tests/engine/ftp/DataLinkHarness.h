/*
 * Lets a test drive a CTransferSocket inside a running engine without an FTP server behind it.
 * DataLinkTest::SetUp hands the engine a factory for DataConnection and waits for the reply to
 * Connect; from then on RunOnThread can post work to the connection's window. Results come back on
 * two paths: ends go into the Journal shared by both threads, and notices the engine posts reach
 * the Owner window. The Owner sees them only while the test thread pumps messages, which
 * RunOnThread and WaitForEnds do as they wait.
 */
#pragma once

// What the data connection tests stand on: an engine whose FTP connection is a shell
// that runs the test's code on the protocol thread (RunOnThread) and records every end
// its data connection reports; an owner window that keeps the progress, activity and log
// notices. The other end of a data connection is a testsupport::LoopbackDataPeer.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ControlSocket.h"
#include "engine/LocalFile.h"
#include "LoopbackDataPeer.h"
#include "engine/MainThread.h"
#include "MessagePump.h"
#include "engine/MorovantaApi.h"
#include "engine/ftp/TransferSocket.h"
#include "engine/TransferStatus.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "engine/Notifications.h"
#include "platform/Messages.h"

namespace datalink {

using namespace platform;
using Peer = testsupport::LoopbackDataPeer;

struct EndRecord {
    int mode = 0;
    std::vector<std::string> names; // the parsed entries of a listing
};

// Shared between the test thread and the connection on the protocol thread.
struct Journal {
    // Guards `ends`, which TransferEnd fills on the protocol thread while the test thread reads
    // it.
    std::mutex lock;
    std::vector<EndRecord> ends;
    std::atomic<int> timeoutSeconds{0}; // >0: the timer tick checks the data connection
    // Set without the lock by the connection's constructor; the test thread uses it only after
    // SetUp has seen the reply to Connect.
    HWND runner = kNoWindow;            // the connection's window on the protocol thread

    // Returns a copy, so the caller can walk it without the lock while further ends are added.
    std::vector<EndRecord> Ends()
    {
        std::lock_guard guard(lock);
        return ends;
    }
};

// lParam carries a heap-allocated std::function, which RunnerProcedure takes over and deletes.
constexpr UINT kRunMessage = WM_USER + 77;

// Of the commands only Connect does anything. The others are empty, so data connections come from
// the test's own calls to NewData.
class DataConnection : public CControlSocket {
public:
    // Only the FTP connection (not `sftp`) takes the test's work.
    DataConnection(CMainThread* owner, bool sftp, std::shared_ptr<Journal> journal)
        : CControlSocket(owner), m_Journal(std::move(journal))
    {
        if (sftp)
            return;
        RegisterClass("DataLinkRunner", &RunnerProcedure);
        m_Journal->runner = CreateWindow("DataLinkRunner", "");
        // The static window procedure finds its connection through this pointer.
        SetWindowLongPtr(m_Journal->runner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~DataConnection() override
    {
        // Members are destroyed in reverse order, so m_File and m_bUtf8 would go before m_pData,
        // which was given the address of m_bUtf8. Resetting it here ends the data connection while
        // both still exist.
        m_pData.reset();
        // An SFTP connection shares the journal but has no window of its own. The comparison keeps
        // it from destroying the window of the FTP connection.
        if (m_Journal->runner != kNoWindow &&
            GetWindowLongPtr(m_Journal->runner, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this))
            DestroyWindow(m_Journal->runner);
    }

    // No network is involved: the engine is marked connected and the OK reply that SetUp waits for
    // is posted at once.
    void Connect(const CServerInfo& server) override
    {
        SetCurrentServer(server);
        m_pOwner->SetConnected(true);
        End(REPLY_OK);
    }
    void List(bool, int, const CRemotePath&, const std::string&, int) override {}
    void FtpCommand(const std::string&) override {}
    void Disconnect() override {}
    void FileTransfer(const CTransferFileInfo*, bool, int) override {}
    void Delete(const std::string&, const CRemotePath&) override {}
    void Rename(const std::string&, const std::string&, const CRemotePath&, const CRemotePath&) override {}
    void MakeDir(const CRemotePath&) override {}
    void RemoveDir(const std::string&, const CRemotePath&) override {}
    void Cancel(bool) override {}
    void Chmod(const std::string&, const CRemotePath&, int) override {}
    void AnswerRequest(int, CAsyncRequest*) override {}
    bool IsReadyForCommand() override { return true; }
    void HandleServerReply() override {}
    void DoClose(int) override {}

    void OnTimerTick() override
    {
        if (!m_pData)
            return;
        // With timeoutSeconds at 0 the check is skipped. After a timeout the tick ends here, so
        // the data connection is not asked to send or receive any more.
        if (m_Journal->timeoutSeconds > 0 &&
            m_pData->CheckTimeout(m_Journal->timeoutSeconds) == CTransferSocket::TimeoutCheck::TimedOut)
            return;
        m_pData->OnSend(0);
        m_pData->OnReceive(0);
    }

    void TransferEnd(int nMode) override
    {
        EndRecord record;
        record.mode = nMode;
        // Only a data connection with a listing result yields names; for other ends they stay
        // empty.
        if (m_pData && m_pData->m_pListResult) {
            int count = 0;
            auto entries = m_pData->m_pListResult->GetListing(count, CTime(1000));
            for (int i = 0; i < count; ++i)
                record.names.push_back(entries[i].m_Name);
        }
        m_File.Close(); // written through; the test reads it next
        // The record is added last, after the file is closed, so a test that sees the end can open
        // the file. The lock covers just the append.
        std::lock_guard guard(m_Journal->lock);
        m_Journal->ends.push_back(std::move(record));
    }

    // A new data connection of this control connection.
    CTransferSocket& NewData(int mode, int family = AF_INET)
    {
        // Replaces an earlier data connection, which is destroyed only once the new one has been
        // built. References from previous calls are invalid afterwards.
        m_pData = std::make_unique<CTransferSocket>(this, mode, &m_bUtf8);
        m_pData->m_nInternalMessage = m_pOwner->GetInternalMessageID();
        m_pData->SetFamily(family);
        return *m_pData;
    }
    CTransferSocket* Data() { return m_pData.get(); }
    // The control connection's TLS layer, which its data connections follow.
    std::unique_ptr<CSocketLayer>& TlsLayer() { return m_pSslLayer; }
    CLocalFile& File() { return m_File; }

private:
    static LRESULT RunnerProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message != kRunMessage)
            return DefWindowProc(hwnd, message, wParam, lParam);
        using Work = std::function<void(DataConnection&)>;
        // Takes ownership first, so the work is freed on return and also if it throws.
        std::unique_ptr<Work> work(reinterpret_cast<Work*>(lParam));
        (*work)(*reinterpret_cast<DataConnection*>(GetWindowLongPtr(hwnd, GWLP_USERDATA)));
        return 0;
    }

    void End(int nReply)
    {
        const int command = m_pOwner->GetLastCommand().m_nCommand;
        // Busy is cleared before the reply is posted, so whoever receives the reply finds the
        // engine free for the next command.
        m_pOwner->SetBusy(false);
        PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                    MakeNotifyParam(NOTIFY_REPLY, static_cast<unsigned>(command)), nReply);
    }

    std::shared_ptr<Journal> m_Journal;
    std::unique_ptr<CTransferSocket> m_pData;
    CLocalFile m_File;
    bool m_bUtf8 = true;
};

// The owner window: keeps what the engine posts and frees the records.
class Owner {
public:
    // Registering the same name yields the same message number the engine posts with.
    Owner() : m_nReplyMessage(RegisterWindowMessage(kApiReplyMessageName))
    {
        RegisterClass("DataLinkOwner", &Procedure);
        hwnd = CreateWindow("DataLinkOwner", "");
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Owner()
    {
        MSG msg;
        // Dispatching what is still queued lets Procedure take the records and free them before
        // the window goes.
        while (PeekMessage(&msg, hwnd, 0, 0, PM_REMOVE))
            DispatchMessage(msg);
        DestroyWindow(hwnd);
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    bool HasLogLine(const std::string& part) const
    {
        for (const auto& line : logLines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    HWND hwnd = kNoWindow;
    std::vector<CTransferStatus> statuses; // records only
    int clearedStatuses = 0;               // notifications without a record
    int activity[2] = {0, 0};
    int replies = 0;
    std::vector<std::string> logLines;

private:
    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<Owner*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        // The pointer is still null for messages that arrive before the constructor has stored it.
        if (self == nullptr || message != self->m_nReplyMessage)
            return DefWindowProc(hwnd, message, wParam, lParam);
        switch (HiWord(wParam)) {
        case NOTIFY_TRANSFER_STATUS:
            if (auto status = TakeNotificationRecord<NOTIFY_TRANSFER_STATUS>(wParam, lParam))
                self->statuses.push_back(*status);
            else
                ++self->clearedStatuses;
            break;
        case NOTIFY_SOCKET_ACTIVITY:
            // The low word selects the counter; & 1 keeps the index within the two elements, so 3
            // would count under 1.
            ++self->activity[LoWord(wParam) & 1];
            break;
        case NOTIFY_LOG_LINE: {
            if (auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(wParam, lParam))
                self->logLines.push_back(line->m_Text);
            break;
        }
        case NOTIFY_LISTING:
            // Nothing of a listing is kept, but it has to be taken, as the receiver owns the
            // record.
            TakeNotificationRecord<NOTIFY_LISTING>(wParam, lParam).reset();
            break;
        case NOTIFY_REPLY:
            ++self->replies;
            break;
        default:
            break;
        }
        return 0;
    }

    UINT m_nReplyMessage;
};

// An engine whose FTP connection is a DataConnection.
class DataLinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The lambda holds its own shared_ptr to the journal and passes it to each connection it
        // creates.
        ASSERT_EQ(api_->Init(owner_.hwnd, 0,
                             [journal = journal_](CMainThread& owner, bool sftp) -> std::unique_ptr<CControlSocket> {
                                 return std::make_unique<DataConnection>(&owner, sftp, journal);
                             }),
                  REPLY_OK);
        CServerInfo server;
        server.m_Host = "127.0.0.1";
        server.m_nPort = 21;
        server.m_User = "anonymous";
        server.m_nServerType = SERVERTYPE_FTP;
        ASSERT_EQ(api_->Connect(server), REPLY_PENDING);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return owner_.replies > 0; }));
    }
    // The engine goes first, while the owner window still exists; notices it has posted by then
    // are drained by Owner's destructor.
    void TearDown() override { api_.reset(); }

    // Runs `work` on the protocol thread with the connection and waits for it, pumping
    // the owner window meanwhile.
    void RunOnThread(std::function<void(DataConnection&)> work)
    {
        std::atomic<bool> done{false};
        // `done` is set after the work has returned, so once the pump sees it, results the work
        // wrote to the test's variables are complete.
        auto* job = new std::function<void(DataConnection&)>([&done, work = std::move(work)](DataConnection& c) {
            work(c);
            done = true;
        });
        ASSERT_TRUE(PostMessage(journal_->runner, kRunMessage, 0, reinterpret_cast<LPARAM>(job)));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return done.load(); }));
    }

    // `count` is the total since the test began, not the number of new ends: to wait for a second
    // end, pass 2.
    bool WaitForEnds(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return testsupport::PumpUntil([&] { return journal_->Ends().size() >= count; }, limit);
    }

    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    Owner owner_;
    std::unique_ptr<CMorovantaApi> api_ = std::make_unique<CMorovantaApi>();
};

} // namespace datalink
