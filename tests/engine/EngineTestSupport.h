#pragma once

// What the engine tests stand on: a control connection that plays the part of a real
// one without a network (it records every call the protocol thread makes and ends its
// operations the way a connection must), and an owner window that records every
// notification the engine posts, on the thread that owns it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/AsyncRequest.h"
#include "engine/TransferStatus.h"
#include "engine/ControlSocket.h"
#include "engine/MainThread.h"
#include "MessagePump.h"
#include "engine/MorovantaApi.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "engine/Notifications.h"
#include "platform/Messages.h"
#include "platform/Thread.h"

namespace enginetest {

using namespace platform;

// Shared between the test thread and the connections on the protocol thread.
struct ConnectionJournal {
    std::mutex lock;
    std::vector<std::string> calls; // "ftp:List /pub/ sub 1 hidden=0", in call order
    std::atomic<int> ftpTicks{0};
    std::atomic<int> sftpTicks{0};
    std::atomic<int> destroyed{0};
    std::atomic<ThreadId> protocolThread{0}; // where the connections were made
    // The connection waits for the answer to a keep-alive command: commands are held
    // until the next server reply, after which it asks for the held command again.
    std::atomic<bool> keepAliveOutstanding{false};
    // Operations stay running until a server reply (THREADMSG_REPLY_READY) ends them.
    std::atomic<bool> holdOperations{false};
    // Cancel(quit) blocks until the gate opens: a thread that does not end in time.
    // With replyWaitsAtGate, a server reply blocks there too: a thread that is busy.
    std::atomic<bool> replyWaitsAtGate{false};
    std::mutex gateLock;
    std::condition_variable gate;
    bool gateOpen = true;

    void Add(const std::string& call)
    {
        std::lock_guard guard(lock);
        calls.push_back(call);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard guard(lock);
        return calls;
    }
    bool Has(const std::string& call)
    {
        const auto all = Calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    void CloseGate()
    {
        std::lock_guard guard(gateLock);
        gateOpen = false;
    }
    void OpenGate()
    {
        {
            std::lock_guard guard(gateLock);
            gateOpen = true;
        }
        gate.notify_all();
    }
    void WaitAtGate()
    {
        std::unique_lock guard(gateLock);
        gate.wait(guard, [this] { return gateOpen; });
    }
};

class TestConnection : public CControlSocket {
public:
    TestConnection(CMainThread* owner, bool sftp, std::shared_ptr<ConnectionJournal> journal)
        : CControlSocket(owner), m_Name(sftp ? "sftp:" : "ftp:"), m_bSftp(sftp), m_Journal(std::move(journal))
    {
        m_Journal->protocolThread = GetCurrentThreadId();
    }
    ~TestConnection() override { ++m_Journal->destroyed; }

    void Connect(const CServerInfo& server) override
    {
        Record("Connect " + server.m_Host + " path=" + m_pOwner->GetCurrentPathValue().GetPath());
        SetCurrentServer(server);
        m_bLoggingOn = true;
        Start();
    }
    void List(bool, int, const CRemotePath& path, const std::string& subdir, int nListMode) override
    {
        Record("List " + path.GetPath() + " " + subdir + " " + std::to_string(nListMode) +
               " hidden=" + std::to_string(m_pOwner->GetEngineOption(API_OPTION_SHOW_HIDDEN)));
        LogMessage(LOGTYPE_STATUS, "Retrieving directory listing...");
        CDirectoryListing listing;
        listing.m_Path = path.IsEmpty() ? m_pOwner->GetCurrentPathValue() : path;
        listing.m_Server = m_CurrentServer;
        m_pOwner->SetWorkingDirListing(&listing);
        Start();
    }
    void FtpCommand(const std::string& command) override
    {
        Record("FtpCommand " + command);
        if (command == "ask twice") {
            // Two questions in a row; only the second can be answered.
            for (int i = 0; i < 2; ++i) {
                auto request = std::make_unique<CAsyncRequest>(ASYNCREQ_GSS_FAILED);
                request->m_nRequestID = m_pOwner->NextRequestID();
                PostAsyncRequest(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(), std::move(request));
            }
            m_bRunning = true;
            return;
        }
        Start();
    }
    void Disconnect() override
    {
        Record("Disconnect");
        m_pOwner->SetConnected(false);
        m_bRunning = true;
        End(REPLY_OK | REPLY_DISCONNECTED);
    }
    void FileTransfer(const CTransferFileInfo* file, bool, int) override
    {
        Record("FileTransfer " + file->m_RemotePath.GetPath() + file->m_RemoteFile + " " + file->m_LocalFile);
        Start();
    }
    void Delete(const std::string& name, const CRemotePath& path) override
    {
        Record("Delete " + path.GetPath() + " " + name);
        Start();
    }
    void Rename(const std::string& oldName, const std::string& newName, const CRemotePath& path,
                const CRemotePath& newPath) override
    {
        Record("Rename " + path.GetPath() + " " + oldName + " " + newName + " " + newPath.GetPath());
        Start();
    }
    void MakeDir(const CRemotePath& path) override
    {
        Record("MakeDir " + path.GetPath());
        Start();
    }
    void RemoveDir(const std::string& name, const CRemotePath& path) override
    {
        Record("RemoveDir " + path.GetPath() + " " + name);
        Start();
    }
    void Chmod(const std::string& name, const CRemotePath& path, int value) override
    {
        Record("Chmod " + path.GetPath() + " " + name + " " + std::to_string(value));
        Start();
    }
    void Cancel(bool bQuit) override
    {
        Record(std::string("Cancel ") + (bQuit ? "quit" : "user"));
        if (bQuit)
            m_Journal->WaitAtGate();
        if (m_bRunning)
            End(REPLY_CANCELLED | REPLY_ERROR);
    }
    void AnswerRequest(int nAction, CAsyncRequest* request) override
    {
        Record("AnswerRequest " + std::to_string(request->m_nRequestID) + " " + std::to_string(nAction));
        if (m_bRunning)
            End(REPLY_OK);
    }
    void OnTimerTick() override { ++(m_bSftp ? m_Journal->sftpTicks : m_Journal->ftpTicks); }
    bool IsReadyForCommand() override
    {
        if (!m_Journal->keepAliveOutstanding)
            return true;
        Record("NotReady");
        return false;
    }
    void HandleServerReply() override
    {
        Record("HandleServerReply");
        if (m_Journal->replyWaitsAtGate)
            m_Journal->WaitAtGate();
        if (m_Journal->keepAliveOutstanding.exchange(false)) {
            m_pOwner->PostThreadMessage(m_pOwner->GetInternalMessageID(), THREADMSG_REPOST_COMMAND, 0);
            return;
        }
        if (m_bRunning)
            Finish();
    }
    void TransferEnd(int nMode) override { Record("TransferEnd " + std::to_string(nMode)); }
    void DoClose(int nError) override
    {
        Record("DoClose");
        End(nError);
    }

private:
    void Record(const std::string& call) { m_Journal->Add(m_Name + call); }

    // An operation starts; it ends at once unless the test holds operations.
    void Start()
    {
        m_bRunning = true;
        if (!m_Journal->holdOperations)
            Finish();
    }
    void Finish()
    {
        if (m_bLoggingOn) {
            m_bLoggingOn = false;
            m_pOwner->SetConnected(true);
            m_pOwner->SetCurrentPath(CRemotePath("/home/"));
        }
        End(REPLY_OK);
    }
    // How every operation of a connection ends.
    void End(int nReply)
    {
        const int command = m_bRunning ? m_pOwner->GetLastCommand().m_nCommand : 0;
        m_bRunning = false;
        m_pOwner->SetBusy(false);
        PostMessage(m_pOwner->GetOwnerWindow(), m_pOwner->GetReplyMessageID(),
                    MakeNotifyParam(NOTIFY_REPLY, static_cast<unsigned>(command)), nReply);
    }

    std::string m_Name;
    bool m_bSftp;
    bool m_bRunning = false;
    bool m_bLoggingOn = false;
    std::shared_ptr<ConnectionJournal> m_Journal;
};

// One notification as the owner window received it.
struct Notice {
    int kind = -1;
    int lowWord = 0;
    LPARAM value = 0;
    ThreadId thread = 0; // the thread that ran the window procedure
    std::string text;    // a log line's text, a listing's path
    int cached = 0;      // a listing's from-cache flag
};

// A window that records what an engine posts on the reply message and owns the records.
class OwnerWindow {
public:
    OwnerWindow() : m_nReplyMessage(RegisterWindowMessage(kApiReplyMessageName))
    {
        RegisterClass("EngineTestOwner", &Procedure);
        hwnd = CreateWindow("EngineTestOwner", "");
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // Takes what is still queued first: destroying the window would drop those records.
    ~OwnerWindow()
    {
        MSG msg;
        while (PeekMessage(&msg, hwnd, 0, 0, PM_REMOVE))
            DispatchMessage(msg);
        DestroyWindow(hwnd);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    int Count(int kind, int lowWord = -1) const
    {
        return static_cast<int>(std::count_if(notices.begin(), notices.end(), [&](const Notice& n) {
            return n.kind == kind && (lowWord < 0 || n.lowWord == lowWord);
        }));
    }
    bool HasLogLine(const std::string& part) const
    {
        return std::any_of(notices.begin(), notices.end(), [&](const Notice& n) {
            return n.kind == NOTIFY_LOG_LINE && n.text.find(part) != std::string::npos;
        });
    }
    // Pumps until `count` replies to `command` have arrived.
    bool WaitForReply(int command, int count = 1)
    {
        return testsupport::PumpUntil([&] { return Count(NOTIFY_REPLY, command) >= count; });
    }
    const Notice* LastReply() const
    {
        for (auto it = notices.rbegin(); it != notices.rend(); ++it)
            if (it->kind == NOTIFY_REPLY)
                return &*it;
        return nullptr;
    }

    HWND hwnd = kNoWindow;
    std::vector<Notice> notices;
    std::vector<std::unique_ptr<CAsyncRequest>> requests;

private:
    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<OwnerWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        if (self == nullptr || message != self->m_nReplyMessage)
            return DefWindowProc(hwnd, message, wParam, lParam);
        Notice notice;
        notice.kind = HiWord(wParam);
        notice.lowWord = LoWord(wParam);
        notice.value = lParam;
        notice.thread = GetCurrentThreadId();
        if (auto listing = TakeNotificationRecord<NOTIFY_LISTING>(wParam, lParam)) {
            notice.text = listing->m_Path.GetPath();
            notice.cached = listing->m_bCached;
        } else if (auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(wParam, lParam)) {
            notice.text = line->m_Text;
        } else if (auto request = TakeNotificationRecord<NOTIFY_ASYNC_REQUEST>(wParam, lParam)) {
            self->requests.push_back(std::move(request));
        } else {
            TakeNotificationRecord<NOTIFY_TRANSFER_STATUS>(wParam, lParam).reset();
        }
        self->notices.push_back(std::move(notice));
        return 0;
    }

    UINT m_nReplyMessage;
};

// An engine with test connections and its owner window, on top of any test base.
template <class Base = testing::Test>
class EngineTestOn : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        factory_ = [journal = journal_](CMainThread& owner, bool sftp) -> std::unique_ptr<CControlSocket> {
            return std::make_unique<TestConnection>(&owner, sftp, journal);
        };
    }
    void TearDown() override
    {
        api_.reset();
        CMorovantaApi::SetThreadEndWaitForTesting(10000);
        Base::TearDown();
    }

    static CServerInfo Server(int type = SERVERTYPE_FTP)
    {
        CServerInfo server;
        server.m_Host = "127.0.0.1";
        server.m_nPort = 21;
        server.m_User = "anonymous";
        server.m_nServerType = type;
        return server;
    }

    CMorovantaApi& Api() { return *api_; }
    void InitApi() { ASSERT_EQ(api_->Init(owner_.hwnd, 0, factory_), REPLY_OK); }
    void Connect(int type = SERVERTYPE_FTP)
    {
        const int before = owner_.Count(NOTIFY_REPLY, ENGINECMD_CONNECT);
        ASSERT_EQ(api_->Connect(Server(type)), REPLY_PENDING);
        ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_CONNECT, before + 1));
        ASSERT_EQ(api_->IsConnected(), REPLY_OK);
    }
    // Posts a message of the engine's internal kind to the protocol thread, as the
    // connections and the data connection do.
    void PostToThread(int kind, LPARAM value = 0)
    {
        ASSERT_TRUE(PostThreadMessage(journal_->protocolThread, RegisterWindowMessage(kInternalApiMessageName),
                                      static_cast<WPARAM>(kind), value));
    }
    // Starts a raw command that stays running: the engine is busy until a server reply.
    void MakeBusy()
    {
        journal_->holdOperations = true;
        ASSERT_EQ(api_->RawCommand("NOOP"), REPLY_PENDING);
        ASSERT_EQ(api_->IsBusy(), REPLY_BUSY);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return journal_->Has("ftp:FtpCommand NOOP"); }));
    }

    std::shared_ptr<ConnectionJournal> journal_ = std::make_shared<ConnectionJournal>();
    ControlSocketFactory factory_; // the connections InitApi gives the engine
    OwnerWindow owner_;
    std::unique_ptr<CMorovantaApi> api_ = std::make_unique<CMorovantaApi>();
};

using EngineTest = EngineTestOn<>;

} // namespace enginetest
