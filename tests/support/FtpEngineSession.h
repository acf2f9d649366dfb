#pragma once

// An engine whose protocol thread runs the real FTP connection, driven from the test thread
// through CMorovantaApi as the program drives it, and an owner window on the test thread
// that records every notification: replies with their command id and REPLY_ bits, log
// lines, listings and questions.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "engine/AsyncRequest.h"
#include "engine/EngineCommand.h"
#include "engine/TransferStatus.h"
#include "engine/MorovantaApi.h"
#include "core/DirectoryListing.h"
#include "core/ServerInfo.h"
#include "platform/Types.h"

class CMainThread;

namespace testsupport {

struct EngineNotice {
    int kind = -1;
    int lowWord = 0;
    platform::LPARAM value = 0; // REPLY_ bits of a reply
    std::string text;           // a log line's text, a listing's path
    int logType = -1;
};

class FtpEngineSession {
public:
    FtpEngineSession();
    ~FtpEngineSession();
    FtpEngineSession(const FtpEngineSession&) = delete;
    FtpEngineSession& operator=(const FtpEngineSession&) = delete;

    CMorovantaApi& Api() { return *api_; }

    // Runs an API call that answers REPLY_PENDING and waits for the NOTIFY_REPLY of
    // `command`; gives its REPLY_ bits, or -1 when the call was refused or no reply came.
    int Run(const std::function<int(CMorovantaApi&)>& call, int command,
            std::chrono::milliseconds limit = std::chrono::seconds(60));
    int Connect(const CServerInfo& server)
    {
        return Run([&](CMorovantaApi& a) { return a.Connect(server); }, ENGINECMD_CONNECT);
    }

    // Disconnects and waits for the NOTIFY_REPLY that follows, whatever its command id;
    // gives its REPLY_ bits, or -1.
    int Disconnect(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Dispatches the owner window's messages for a while.
    void Pump(std::chrono::milliseconds duration);

    // Posts an internal message (THREADMSG_...) to the protocol thread, as the engine's own
    // parts post theirs. False before the thread has made its FTP connection, or when the
    // post fails.
    bool PostToProtocolThread(int kind, platform::LPARAM value);

    const std::vector<EngineNotice>& Notices() const { return notices_; }
    int Count(int kind, int lowWord = -1) const;
    // Log lines of the given type (-1: every type) in order.
    std::vector<std::string> LogLines(int type = -1) const;
    bool HasLogLine(const std::string& part, int type = -1) const;
    // The last listing the engine posted (NOTIFY_LISTING), null before the first.
    const CDirectoryListing* LastListing() const { return lastListing_.get(); }
    // The progress records the engine posted, in order.
    const std::vector<CTransferStatus>& Progress() const { return progress_; }
    // The bytes done of the last progress report (NOTIFY_TRANSFER_STATUS); 0 after one
    // without a record.
    std::int64_t LastBytesDone() const { return lastBytesDone_; }
    // Questions the engine asked, owned here until answered.
    std::vector<std::unique_ptr<CAsyncRequest>>& Requests() { return requests_; }

private:
    static platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                       platform::LPARAM lParam);

    platform::UINT replyMessage_ = 0;
    platform::HWND hwnd_ = platform::kNoWindow;
    std::vector<EngineNotice> notices_;
    std::map<std::pair<int, int>, int> countByKind_; // (kind, low word or -1) -> notices
    std::vector<std::unique_ptr<CAsyncRequest>> requests_;
    std::unique_ptr<CDirectoryListing> lastListing_;
    std::vector<CTransferStatus> progress_;
    std::int64_t lastBytesDone_ = 0;
    std::unique_ptr<CMorovantaApi> api_;
    std::atomic<CMainThread*> protocolThread_{nullptr}; // set on the protocol thread
};

// A server record for an FTP server of the tests.
CServerInfo FtpServerRecord(const std::string& host, int port, const std::string& user, const std::string& password,
                            int serverType = SERVERTYPE_FTP);

} // namespace testsupport
