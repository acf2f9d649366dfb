/*
 * Runs engine calls from the test thread and turns the engine's window messages into records that
 * tests can query. Procedure is the one place that fills those records, and it runs while the test
 * thread dispatches messages, so nothing new appears until something pumps. Run and Disconnect
 * build on this: they note a count, make the call, pump until the count grows and then read the
 * newest reply.
 */
#include "FtpEngineSession.h"

#include <algorithm>

#include "engine/ftp/FtpControlSocket.h"
#include "engine/MainThread.h"
#include "engine/protocols/ProgramConnections.h"
#include "MessagePump.h"
#include "engine/TransferStatus.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "engine/Notifications.h"
#include "platform/Messages.h"

namespace testsupport {

using namespace platform;

FtpEngineSession::FtpEngineSession() : replyMessage_(RegisterWindowMessage(kApiReplyMessageName))
{
    // The window must exist and carry its pointer to this session before Init hands its handle to
    // the engine; a message that arrives without the pointer gets default handling and leaves no
    // record.
    RegisterClass("FtpEngineSessionOwner", &Procedure);
    hwnd_ = CreateWindow("FtpEngineSessionOwner", "");
    SetWindowLongPtr(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    api_ = std::make_unique<CMorovantaApi>();
    // The program's own connections; the factory only notes the protocol thread.
    api_->Init(hwnd_, 0, [this](CMainThread& owner, bool sftp) {
        // An SFTP connection leaves the pointer as it was, so PostToProtocolThread keeps refusing
        // until an FTP one is made.
        if (!sftp)
            protocolThread_ = &owner;
        return CreateDefaultControlSocket(owner, sftp);
    });
    api_->SetDebugLevel(4);
}

FtpEngineSession::~FtpEngineSession()
{
    // The engine goes first so that it posts nothing more. Messages still queued may own records,
    // and dispatching them lets Procedure take those over and free them with this object; this
    // needs the window, which is therefore destroyed last.
    api_->Destroy();
    api_.reset();
    MSG msg;
    while (PeekMessage(&msg, hwnd_, 0, 0, PM_REMOVE))
        DispatchMessage(msg);
    DestroyWindow(hwnd_);
}

int FtpEngineSession::Run(const std::function<int(CMorovantaApi&)>& call, int command, std::chrono::milliseconds limit)
{
    // Taken before the call so that an earlier reply to the same command does not end the wait:
    // with 2 already recorded, the wait ends at 3.
    const int before = Count(NOTIFY_REPLY, command);
    const int accepted = call(*api_);
    if (accepted != REPLY_PENDING)
        return -1;
    if (!PumpUntil([&] { return Count(NOTIFY_REPLY, command) > before; }, limit))
        return -1;
    // Searched from the newest back, since older replies to the same command stay in the list.
    for (auto it = notices_.rbegin(); it != notices_.rend(); ++it)
        if (it->kind == NOTIFY_REPLY && it->lowWord == command)
            return static_cast<int>(it->value);
    return -1;
}

int FtpEngineSession::Disconnect(std::chrono::milliseconds limit)
{
    // Counts replies to all commands together, so a late reply to another command would also end
    // this wait.
    const int before = Count(NOTIFY_REPLY);
    if (api_->Disconnect() != REPLY_PENDING)
        return -1;
    if (!PumpUntil([&] { return Count(NOTIFY_REPLY) > before; }, limit))
        return -1;
    for (auto it = notices_.rbegin(); it != notices_.rend(); ++it)
        if (it->kind == NOTIFY_REPLY)
            return static_cast<int>(it->value);
    return -1;
}

void FtpEngineSession::Pump(std::chrono::milliseconds duration) { PumpFor(duration); }

bool FtpEngineSession::PostToProtocolThread(int kind, LPARAM value)
{
    // Loaded once, so the null test and the post use the same pointer even if the protocol thread
    // stores a new one in between.
    CMainThread* thread = protocolThread_;
    return thread != nullptr &&
           thread->PostThreadMessage(thread->GetInternalMessageID(), static_cast<WPARAM>(kind), value);
}

int FtpEngineSession::Count(int kind, int lowWord) const
{
    // Kept as the notices come: waits ask this often, and a transfer brings many notices.
    const auto found = lowWord < 0 ? countByKind_.find({kind, -1}) : countByKind_.find({kind, lowWord});
    // A kind or pair that has not come yet has no entry, which counts as 0.
    return found == countByKind_.end() ? 0 : found->second;
}

std::vector<std::string> FtpEngineSession::LogLines(int type) const
{
    std::vector<std::string> lines;
    for (const EngineNotice& n : notices_)
        if (n.kind == NOTIFY_LOG_LINE && (type < 0 || n.logType == type))
            lines.push_back(n.text);
    return lines;
}

bool FtpEngineSession::HasLogLine(const std::string& part, int type) const
{
    for (const std::string& line : LogLines(type))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

LRESULT FtpEngineSession::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<FtpEngineSession*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // Messages sent while the window is being created arrive before the pointer is stored, hence
    // the null test.
    if (self == nullptr || message != self->replyMessage_)
        return DefWindowProc(hwnd, message, wParam, lParam);
    EngineNotice notice;
    notice.kind = HiWord(wParam);
    notice.lowWord = LoWord(wParam);
    notice.value = lParam;
    if (auto listing = TakeNotificationRecord<NOTIFY_LISTING>(wParam, lParam)) {
        notice.text = listing->m_Path.GetPath();
        self->lastListing_ = std::move(listing);
    } else if (auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(wParam, lParam)) {
        notice.text = line->m_Text;
        notice.logType = line->m_nType;
    } else if (auto request = TakeNotificationRecord<NOTIFY_ASYNC_REQUEST>(wParam, lParam)) {
        self->requests_.push_back(std::move(request));
    } else if (notice.kind == NOTIFY_TRANSFER_STATUS) {
        // A report without a record clears the progress.
        const auto status = TakeNotificationRecord<NOTIFY_TRANSFER_STATUS>(wParam, lParam);
        // Handled by kind and not by whether a record was taken, because a missing record has a
        // meaning here. Progress() gets no entry for it.
        self->lastBytesDone_ = status ? status->m_nBytesDone : 0;
        if (status)
            self->progress_.push_back(*status);
    }
    // Each notice is counted twice, under its kind alone and under its kind with the low word: a
    // reply to command 5 raises (NOTIFY_REPLY, -1) and (NOTIFY_REPLY, 5). A low word is never
    // negative, so -1 cannot clash with a real one.
    ++self->countByKind_[{notice.kind, -1}];
    ++self->countByKind_[{notice.kind, notice.lowWord}];
    self->notices_.push_back(std::move(notice));
    return 0;
}

CServerInfo FtpServerRecord(const std::string& host, int port, const std::string& user, const std::string& password,
                            int serverType)
{
    CServerInfo server;
    server.m_Host = host;
    server.m_nPort = port;
    server.m_User = user;
    server.m_Pass = password;
    server.m_nServerType = serverType;
    return server;
}

} // namespace testsupport
