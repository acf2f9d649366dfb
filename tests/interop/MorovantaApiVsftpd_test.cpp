// The engine as the GUI uses it: one CMorovantaApi with nothing but an owner window that
// takes the notifications, against vsftpd. No connection is installed by the test.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "MessagePump.h"
#include "TempFolder.h"
#include "VsftpdServer.h"
#include "engine/EngineCommand.h"
#include "engine/MorovantaApi.h"
#include "engine/TransferStatus.h"
#include "core/DirectoryListing.h"
#include "core/LogLine.h"
#include "engine/Notifications.h"
#include "platform/Messages.h"
#include "engine/protocols/ProgramConnections.h"

using namespace platform;
using namespace testsupport;

namespace {

// The owner window: counts replies by command, keeps the names of the last listing and
// frees every record it is handed, as a receiver must.
struct ApiOwner {
    // A window procedure is a plain function, so it finds its object through the window's user
    // data. Messages that arrive before the constructor has stored the pointer see null and get
    // the default handling.
    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<ApiOwner*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
        if (self == nullptr || message != self->replyMessage)
            return DefWindowProc(hwnd, message, wParam, lParam);
        // The high word holds the kind of notification. For a reply the low word is the command
        // and lParam the REPLY_ bits themselves; for the other kinds handled here lParam leads to
        // a record that must be taken over.
        switch (HiWord(wParam)) {
        case NOTIFY_REPLY:
            self->lastCommand = LoWord(wParam);
            self->lastReply = static_cast<int>(lParam);
            ++self->replies;
            break;
        case NOTIFY_LISTING: {
            // Taking the record makes this scope its owner, so it is freed at the closing brace.
            // The names are copied out before that and replace those of the previous listing.
            const auto listing = TakeNotificationRecord<NOTIFY_LISTING>(wParam, lParam);
            self->names.clear();
            for (int i = 0; i < listing->m_nCount; ++i)
                self->names.insert(listing->m_pEntries[i].m_Name);
            break;
        }
        case NOTIFY_LOG_LINE: {
            if (const auto line = TakeNotificationRecord<NOTIFY_LOG_LINE>(wParam, lParam))
                self->log += line->m_Text + "\n";
            break;
        }
        case NOTIFY_TRANSFER_STATUS:
            // The test has no use for the status, but the record still has to be taken, or it
            // would leak.
            TakeNotificationRecord<NOTIFY_TRANSFER_STATUS>(wParam, lParam).reset();
            break;
        default:
            break;
        }
        return 0;
    }

    ApiOwner()
    {
        RegisterClass("ApiOnlyOwner", &Procedure);
        hwnd = CreateWindow("ApiOnlyOwner", "");
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~ApiOwner() { DestroyWindow(hwnd); }

    // Runs one API call and waits for its reply; the REPLY_ bits, or -1.
    int Run(int command, int accepted)
    {
        if (accepted != REPLY_PENDING)
            return -1;
        // The API call was an argument of Run, so it has already been made by now. The count works
        // because the reply is delivered to the window during the pumping below.
        const int before = replies;
        // Both conditions are needed: lastCommand may still hold this command from an earlier run,
        // and a new reply may belong to another command.
        if (!PumpUntil([&] { return replies > before && lastCommand == command; }, std::chrono::seconds(20)))
            return -1;
        return lastReply;
    }

    // Registering the same name yields the same message number, which is how owner and engine
    // agree on it. As a member initializer it is set before the constructor creates the window.
    UINT replyMessage = RegisterWindowMessage(kApiReplyMessageName);
    HWND hwnd = kNoWindow;
    int replies = 0;
    int lastCommand = -1;
    int lastReply = -1;
    std::set<std::string> names;
    std::string log;
};

TEST(MorovantaApiAlone, ConnectsListsDownloadsAndDisconnects)
{
    VsftpdServer server;
    if (!server.Start())
        GTEST_SKIP() << server.Why();
    const std::string content = "payload of the API-only test\n";
    ASSERT_TRUE(server.PutFile("hello.txt", content));

    ApiOwner owner;
    {
        // The inner block destroys the API while the owner window still exists. Records posted
        // during the shutdown then reach Procedure in the final pumping and are freed there.
        CMorovantaApi api;
        ASSERT_EQ(api.Init(owner.hwnd, 0, ProgramConnections()), REPLY_OK);

        CServerInfo site;
        site.m_Host = server.host();
        site.m_nPort = server.port();
        site.m_User = server.user();
        site.m_Pass = server.password();
        site.m_nServerType = SERVERTYPE_FTP;
        ASSERT_EQ(owner.Run(ENGINECMD_CONNECT, api.Connect(site)), REPLY_OK) << owner.log;
        EXPECT_EQ(api.IsConnected(), REPLY_OK);

        ASSERT_EQ(owner.Run(ENGINECMD_LIST, api.List(0)), REPLY_OK) << owner.log;
        EXPECT_EQ(owner.names.count("hello.txt"), 1u) << owner.log;

        TempFolder local;
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local.path() + "/hello.txt";
        transfer.m_RemoteFile = "hello.txt";
        transfer.m_RemotePath = CRemotePath("/");
        transfer.m_bDownload = 1;
        transfer.m_Server = site;
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        ASSERT_EQ(owner.Run(ENGINECMD_TRANSFER, api.FileTransfer(transfer)), REPLY_OK) << owner.log;
        std::ifstream in(transfer.m_LocalFile, std::ios::binary);
        std::stringstream read;
        read << in.rdbuf();
        EXPECT_EQ(read.str(), content);

        // Disconnect is awaited without Run, so whichever reply comes next ends the wait, whatever
        // command it names.
        const int before = owner.replies;
        ASSERT_EQ(api.Disconnect(), REPLY_PENDING);
        ASSERT_TRUE(PumpUntil([&] { return owner.replies > before; }));
        EXPECT_NE(api.IsConnected(), REPLY_OK);
        api.Destroy();
    }
    PumpFor(std::chrono::milliseconds(50)); // frees what the engine posted last
}

} // namespace
