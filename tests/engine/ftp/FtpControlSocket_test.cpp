// The FTP command channel against the scripted FTP peer, driven through the engine API
// and its protocol thread.
#include "../EngineTestSupport.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/ftp/FtpControlSocket.h"
#include "ScriptedFtpPeer.h"
#include "engine/ftp/TransferSocket.h"
#include "sockets/SocketLayer.h"

#include <chrono>
#include <string>
#include <vector>

using namespace enginetest;
using testsupport::FtpScript;
using testsupport::ScriptedFtpPeer;

namespace {

// The command channel with a plain connect in place of the logon: it connects and takes
// the welcome reply as the end of the connect operation. Two raw commands stay local:
// "#layer-events" feeds the base a batch of proxy-layer reports, "#data-connection"
// starts a listing operation that holds a data connection and waits, and "#pwd:<reply>"
// reads a working-folder reply and logs the thread's current folder.
class ChannelConnection : public CFtpControlSocket {
public:
    using CFtpControlSocket::CFtpControlSocket;

    // Stands in for the real logon and runs no USER or PASS. The operation mode is set first, so
    // that the welcome, or a failure on the way, is counted against a connect operation.
    void Connect(const CServerInfo& server) override
    {
        m_Operation.nOpMode = OPMODE_CONNECT;
        SetCurrentServer(server);
        m_bUTF8 = server.m_nUTF8 != UTF8MODE_OFF;
        m_ConnectedHost = server.m_Host + ":" + std::to_string(server.m_nPort);
        // The calls depend on each other and run in this order; the first that fails skips the
        // rest. ConnectToHost on a non-blocking socket normally returns false with WSAEWOULDBLOCK,
        // which means the connect is under way, so just the other errors close the connection. The
        // error code is read directly after ConnectToHost, before another socket call can replace
        // it.
        if (!Create() || !AsyncSelect() ||
            (!ConnectToHost(server.m_Host, static_cast<unsigned>(server.m_nPort)) &&
             platform::WSAGetLastError() != platform::WSAEWOULDBLOCK))
            DoClose(0);
    }
    // Takes over the reply handling during the connect operation alone. Once ResetOperation has
    // ended that, replies go to the base class, which is the code under test.
    void HandleServerReply() override
    {
        if (m_Operation.nOpMode != OPMODE_CONNECT) {
            CFtpControlSocket::HandleServerReply();
            return;
        }
        // Without a reply line the connect operation stays open, and a later call can still finish
        // it.
        if (GetReplyLine().empty())
            return;
        // The welcome has to leave the buffer before the operation ends; otherwise it would still
        // be at the front when the first raw command waits for its reply.
        m_RecvBuffer.PopReply();
        ResetOperation(REPLY_OK);
    }
    // The local commands put nothing on the wire, so a peer script has no Expect for them.
    // Whatever matches none of the three forms goes to the base unchanged.
    void FtpCommand(const std::string& command) override
    {
        if (command.rfind("#pwd:", 0) == 0) {
            m_Operation.nOpMode = OPMODE_COMMAND;
            // The prefix "#pwd:" is five characters long, so "#pwd:257 /pub" leaves "257 /pub".
            std::string reply = command.substr(5);
            // The parse changes its argument: `257 "/home/user" is current` comes back as
            // /home/user, and that is what the "from" part of the log line shows. On a refusal
            // nothing is reset here; the test still waits for REPLY_ERROR, so the parse has to end
            // the operation itself.
            if (ParseWorkingDirReply(reply)) {
                ShowStatus("now in [" + m_pOwner->GetCurrentPathValue().GetPath() + "] from [" + reply + "]",
                           LOGTYPE_STATUS);
                ResetOperation(REPLY_OK);
            }
            return;
        }
        // Returns with the operation still open on purpose: no reset follows, so the command stays
        // pending until something else, such as the server closing, ends it. The transfer socket
        // gets the address of m_bUTF8, not a copy of its value.
        if (command == "#data-connection") {
            m_Operation.nOpMode = OPMODE_LIST;
            m_pTransferSocket = std::make_unique<CTransferSocket>(this, OPMODE_LIST, &m_bUTF8);
            return;
        }
        if (command != "#layer-events") {
            CFtpControlSocket::FtpCommand(command);
            return;
        }
        m_Operation.nOpMode = OPMODE_COMMAND;
        m_pProxyLayer = std::make_unique<CSocketLayer>();
        std::list<CLayerEvent> events;
        // Builds an event tied to the current proxy layer. A null text leaves event.text as it was
        // constructed, which is how the batch covers reports with and without a message.
        const auto add = [&](int code, const char* text) {
            CLayerEvent event;
            event.layer = m_pProxyLayer.get();
            event.kind = LAYEREVT_LAYER_SPECIFIC;
            event.code = code;
            if (text)
                event.text = CLayerEvent::CopyText(text);
            events.push_back(std::move(event));
        };
        add(2, "HTTP/1.1 403 Forbidden");
        add(2, nullptr);
        add(7, nullptr);
        OnLayerEvent(events);
        // The events hold a raw pointer to the layer, so it is released after OnLayerEvent has
        // worked through them.
        m_pProxyLayer.reset();
        ResetOperation(REPLY_OK);
    }
};

// The usual course of a test is ConnectTo with a script, then Raw for the commands, then
// DisconnectAndCheckThePeer. Tests in which the server closes first leave out the last step, as
// there is no connection left to end.
class FtpChannelTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The factory must be in place before ConnectTo calls InitApi, so that the engine gets a
        // ChannelConnection as its control socket. Asking for SFTP yields null, since these tests
        // speak FTP.
        factory_ = [](CMainThread& owner, bool sftp) -> std::unique_ptr<CControlSocket> {
            if (sftp)
                return nullptr;
            return std::make_unique<ChannelConnection>(&owner);
        };
    }

    // Starts the peer, the engine at the highest debug level, and connects.
    void ConnectTo(std::vector<FtpScript> scripts, int utf8Mode = UTF8MODE_AUTO, ScriptedFtpPeer::Options options = {})
    {
        // The peer starts before the server record is filled in, because host and port are read
        // from the running peer.
        peer_ = std::make_unique<ScriptedFtpPeer>(std::move(scripts), options);
        ASSERT_TRUE(peer_->Start()) << peer_->Why();
        InitApi();
        // Needed by the test on secrets, which looks for the debug trace of a raw command as well
        // as its ordinary log line.
        ASSERT_EQ(Api().SetDebugLevel(4), REPLY_OK);
        CServerInfo server = Server();
        server.m_Host = peer_->host();
        server.m_nPort = peer_->port();
        server.m_nUTF8 = utf8Mode;
        // REPLY_PENDING says just that the connect has been started. Its outcome arrives later as
        // a reply notice, which the next two lines wait for and check.
        ASSERT_EQ(Api().Connect(server), REPLY_PENDING);
        ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_CONNECT));
        ASSERT_EQ(owner_.LastReply()->value, REPLY_OK) << testing::PrintToString(LogTexts());
    }

    // Runs a raw command and returns the REPLY_ bits it ended with.
    LPARAM Raw(const std::string& command)
    {
        // Counting first makes the wait aim at a new reply. With one custom command already
        // finished, before is 1 and the wait is for the second; waiting for the first would return
        // at once with the old result. The values -1 (not accepted as pending) and -2 (no reply in
        // time) tell a failed call apart from a reply.
        const int before = owner_.Count(NOTIFY_REPLY, ENGINECMD_CUSTOM);
        if (Api().RawCommand(command) != REPLY_PENDING)
            return -1;
        if (!owner_.WaitForReply(ENGINECMD_CUSTOM, before + 1))
            return -2;
        return owner_.LastReply()->value;
    }

    // Disconnects (the scripts end waiting for the close) and checks that the peer saw
    // exactly what its script expected.
    void DisconnectAndCheckThePeer()
    {
        // Even a requested disconnect ends with REPLY_ERROR set beside REPLY_DISCONNECTED. The
        // peer's report is read after WaitUntilDone, when its script has run to the end.
        ASSERT_EQ(Api().Disconnect(), REPLY_PENDING);
        ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_DISCONNECT));
        EXPECT_EQ(owner_.LastReply()->value, REPLY_ERROR | REPLY_DISCONNECTED);
        EXPECT_TRUE(peer_->WaitUntilDone());
        EXPECT_EQ(peer_->Report(), "");
    }

    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        for (const Notice& notice : owner_.notices)
            if (notice.kind == NOTIFY_LOG_LINE)
                texts.push_back(notice.text);
        return texts;
    }
    // Compares whole lines, so "200 ok" is not satisfied by a longer line that contains it. Use
    // LoggedPart for a fragment, above all to show that some text is absent everywhere.
    bool Logged(const std::string& text) const
    {
        const auto texts = LogTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool LoggedPart(const std::string& part) const { return owner_.HasLogLine(part); }

    std::unique_ptr<ScriptedFtpPeer> peer_;
};

} // namespace

// A reply that opens with "220-" runs on until a line starting with "220 ". The lines between may
// look like replies: "230 looks like a code" has another number, "220-220" has a dash after the
// code, and " 211 inner" starts with a space. None of them may end the reply.
TEST_F(FtpChannelTest, RepliesAreFramedWhateverTheSegmentsTheyArriveIn)
{
    // The delays push the pieces into separate segments. "2", "00 o" and "k" with its line end
    // must be joined into the single reply "200 ok", though the first piece does not even hold a
    // full code.
    FtpScript script;
    script.Send("220-Welcome\r\n220-220 still the welcome\r\n")
        .Delay(std::chrono::milliseconds(50))
        .Send("230 looks like a code\r\n220 Ready\r\n")
        .Expect("NOOP")
        .Send("2")
        .Delay(std::chrono::milliseconds(50))
        .Send("00 o")
        .Delay(std::chrono::milliseconds(50))
        .Send("k\r\n")
        .Expect("STAT")
        .Send("211-Status\r\n 211 inner\r\n211-more\r\n211 End\r\n")
        .Expect("RETR x")
        .Send("150 Opening\r\n226 Done\r\n")
        .Expect("HELP")
        .Reply(502, "No help")
        .Expect("NOOP")
        .Reply(200, "fine");
    script.ExpectClose();
    ConnectTo({script});

    EXPECT_EQ(Raw("NOOP"), REPLY_OK);
    EXPECT_EQ(Raw("STAT"), REPLY_OK);
    // Two replies in one segment: the 150 ends the raw command as a failure, the 226 is
    // handled with no operation and leaves nothing behind for the next command.
    EXPECT_EQ(Raw("RETR x"), REPLY_ERROR);
    // If the 226 from the command before had been kept, HELP would take it and end with REPLY_OK
    // instead of the error that its own 502 gives.
    EXPECT_EQ(Raw("HELP"), REPLY_ERROR);
    EXPECT_EQ(Raw("NOOP"), REPLY_OK);

    for (const char* line : {"220-Welcome", "220-220 still the welcome", "230 looks like a code", "220 Ready", "200 ok",
                             "211-Status", " 211 inner", "211-more", "211 End", "150 Opening", "226 Done"})
        EXPECT_TRUE(Logged(line)) << line;

    DisconnectAndCheckThePeer();
}

// The byte FC in the welcome is not valid UTF-8, so in automatic mode the connection drops to the
// local charset. The log still shows the name in UTF-8 (C3 BC), and the MKD given as C3 BC C3 9F
// goes out as FC DF.
TEST_F(FtpChannelTest, Latin1ReplyTurnsUtf8OffAndLaterCommandsGoOutInTheLocalCodePage)
{
    // The literals are split before the "e" because a hex escape takes in as many hex digits as
    // follow: "\xDFe" would be read as one escape.
    FtpScript script;
    script.Send("220 Willkommen, M\xFCller\r\n")
        .Expect("MKD Gr\xFC\xDF"
                "e")
        .Reply(257, "\"/Gr\xFC\xDF"
                    "e\" created");
    script.ExpectClose();
    ConnectTo({script});
    EXPECT_TRUE(Logged("220 Willkommen, M\xC3\xBCller"));
    EXPECT_TRUE(LoggedPart("Server does not send proper UTF-8, falling back to local charset"));
    EXPECT_EQ(Raw("MKD Gr\xC3\xBC\xC3\x9F"
                  "e"),
              REPLY_OK);
    EXPECT_TRUE(Logged("257 \"/Gr\xC3\xBC\xC3\x9F"
                       "e\" created"));
    DisconnectAndCheckThePeer();
}

// The same kind of invalid byte is still shown readably in the log, but it does not change the
// mode: MKD keeps its two-byte C3 BC on the wire, and no fallback message appears.
TEST_F(FtpChannelTest, ForcedUtf8StaysOnAfterALatin1Reply)
{
    FtpScript script;
    script.Send("220 M\xFCller\r\n").Expect("MKD \xC3\xBC").Reply(257, "\"/\xC3\xBC\"");
    script.ExpectClose();
    ConnectTo({script}, UTF8MODE_FORCE);
    EXPECT_TRUE(Logged("220 M\xC3\xBCller"));
    EXPECT_FALSE(LoggedPart("falling back to local charset"));
    EXPECT_EQ(Raw("MKD \xC3\xBC"), REPLY_OK);
    DisconnectAndCheckThePeer();
}

// "211-part" has no line end when the connection closes, so it is not a line yet and must not be
// logged. The open STAT ends with both the error and the disconnected bit.
TEST_F(FtpChannelTest, ServerClosingInTheMiddleOfAReplyEndsTheOperationAsDisconnected)
{
    FtpScript script;
    script.Send("220 Ready\r\n").Expect("STAT").Send("211-Status\r\n211-part").Close();
    ConnectTo({script});
    EXPECT_EQ(Raw("STAT"), REPLY_ERROR | REPLY_DISCONNECTED);
    EXPECT_EQ(Api().IsConnected(), REPLY_NOT_CONNECTED);
    EXPECT_TRUE(Logged("Disconnected from server"));
    EXPECT_FALSE(Logged("Timeout detected!"));
    EXPECT_FALSE(LoggedPart("211-part"));
}

// The keywords are recognised in either letter case and logged as typed, and quotes around a
// password stay in place with the stars inside. The "100%" row shows that a percent sign passes
// through the log unchanged.
TEST_F(FtpChannelTest, SecretsNeverReachTheLogOnAnyPath)
{
    struct Case {
        const char* command;
        const char* logged;
        const char* secret; // nullptr: nothing to hide
    } cases[] = {
        {"PASS hunter2", "PASS ****", "hunter2"},
        {"pass hunter3", "pass ****", "hunter3"},
        {"Acct billing9", "Acct ****", "billing9"},
        {"SITE PSWD \"old1\" \"new2\"", "SITE PSWD \"****\" \"****\"", "old1"},
        {"site pswd old3 new4", "site pswd **** ****", "new4"},
        {"SITE 100% done", "SITE 100% done", nullptr},
    };
    FtpScript script;
    script.Send("220 Ready\r\n");
    // The peer expects the command in clear: masking applies to the log and must not alter what is
    // sent.
    for (const Case& c : cases)
        script.Expect(c.command).Reply(200, "ok");
    script.ExpectClose();
    ConnectTo({script});
    for (const Case& c : cases) {
        EXPECT_EQ(Raw(c.command), REPLY_OK) << c.command;
        EXPECT_TRUE(Logged(c.logged)) << c.command;
        if (c.secret) {
            EXPECT_FALSE(LoggedPart(c.secret)) << c.command;
        }
    }
    // The debug trace of the raw command was at the highest level, and masked too.
    EXPECT_TRUE(LoggedPart("FtpCommand(PASS ****)"));
    DisconnectAndCheckThePeer();
}

TEST_F(FtpChannelTest, CommandWithALineBreakOrNulIsRefusedAndTheConnectionStays)
{
    FtpScript script;
    script.Send("220 Ready\r\n").Expect("NOOP").Reply(200, "still here");
    script.ExpectClose();
    ConnectTo({script});
    // The last string is given its length, 8, because building it from the literal alone would
    // stop at the NUL and leave a harmless "DELE a".
    for (const std::string& bad : {std::string("DELE a\r\nRMD /"), std::string("DELE a\nb"), std::string("DELE a\rb"),
                                   std::string("DELE a\0b", 8)})
        EXPECT_EQ(Raw(bad), REPLY_ERROR);
    EXPECT_TRUE(LoggedPart("Command refused"));
    EXPECT_EQ(Raw("NOOP"), REPLY_OK);
    DisconnectAndCheckThePeer();
    // The peer's own record proves that no part of a refused command was sent, not even the text
    // before the line break.
    EXPECT_EQ(peer_->Commands(0), std::vector<std::string>{"NOOP"});
}

TEST_F(FtpChannelTest, ReplyToACancelledCommandIsDroppedAndTheNextCommandWaitsForIt)
{
    // The 300 ms hold the 211 back until the cancel has gone through. NOOP is answered with a 500
    // so that a mix-up shows: if it took the late 211 as its own, it would end with REPLY_OK.
    FtpScript script;
    script.Send("220 Ready\r\n")
        .Expect("STAT")
        .Delay(std::chrono::milliseconds(300))
        .Reply(211, "late status")
        .Expect("NOOP")
        .Reply(500, "refused");
    script.ExpectClose();
    ConnectTo({script});
    ASSERT_EQ(Api().RawCommand("STAT"), REPLY_PENDING);
    ASSERT_EQ(Api().Cancel(), REPLY_PENDING);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_CUSTOM));
    EXPECT_EQ(owner_.LastReply()->value, REPLY_CANCELLED | REPLY_ERROR);
    EXPECT_TRUE(Logged("Interrupted by user!"));
    // The late 211 belongs to the cancelled command; the NOOP ends with its own 500.
    EXPECT_EQ(Raw("NOOP"), REPLY_ERROR);
    DisconnectAndCheckThePeer();
}

TEST_F(FtpChannelTest, ProxyRequestFailureWithATextGivesTwoErrorLines)
{
    FtpScript script;
    script.Send("220 Ready\r\n");
    script.ExpectClose();
    ConnectTo({script});
    EXPECT_EQ(Raw("#layer-events"), REPLY_OK);
    const auto texts = LogTexts();
    // The batch has two events with code 2, and the failure line is expected for both. The HTTP
    // status line is expected once, as just the first of them carries a text.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Proxy request failed, can't connect through proxy server"), 2);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "HTTP/1.1 403 Forbidden"), 1);
    EXPECT_TRUE(Logged("Can't resolve host of proxy server"));
}

// Plain names and numeric addresses come back unchanged, while labels beyond ASCII turn into their
// "xn--" form, label by label: ".example" and ".jp" stay as they are.
TEST(ControlSocket, HostNamesAreConvertedToTheirAsciiForm)
{
    struct Case {
        const char* host;
        const char* ascii;
    } cases[] = {
        {"ftp.example.com", "ftp.example.com"},
        {"127.0.0.1", "127.0.0.1"},
        {"b\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example"},
        {"\xE4\xBE\x8B\xE3\x81\x88.jp", "xn--r8jz45g.jp"},
    };
    for (const Case& c : cases) {
        std::string ascii;
        EXPECT_TRUE(CControlSocket::ToAsciiHostName(c.host, ascii)) << c.host;
        EXPECT_EQ(ascii, c.ascii) << c.host;
    }
    // FF cannot occur in UTF-8, so the conversion fails. The preset value shows that the output
    // argument is left alone on failure.
    std::string ascii = "unchanged";
    EXPECT_FALSE(CControlSocket::ToAsciiHostName("bad\xFF"
                                                 "name",
                                                 ascii));
    EXPECT_EQ(ascii, "unchanged");
}

// The command is 16,777,216 characters plus the 5 of "SITE ", 16,777,221 in all. The script's
// Expect compares the full line, so a lost or repeated piece would show as well as a missing end.
TEST_F(FtpChannelTest, LineTheSocketTookOnlyInPartIsFinishedWithoutWaitingForAReply)
{
    // Far more than the socket buffers hold while the peer is not reading: the send
    // stops part-way, and the rest must follow as the socket drains, or the server never
    // sees the end of the line and never replies.
    const std::string command = "SITE " + std::string(16 * 1024 * 1024, 'x');
    FtpScript script;
    script.Send("220 Ready\r\n")
        .Delay(std::chrono::milliseconds(300))
        .Expect(command)
        .Reply(200, "got it")
        .ExpectClose();
    // The line takes long to pass through a busy machine: the peer waits as long as the test,
    // and the engine, which hears nothing while it sends, waits as long as it can.
    CSettingsStore::SetValue(OPTION_TIMEOUTLENGTH, 999);
    ScriptedFtpPeer::Options options;
    options.stepTimeout = std::chrono::seconds(120);
    ConnectTo({script}, UTF8MODE_AUTO, options);
    const int before = owner_.Count(NOTIFY_REPLY, ENGINECMD_CUSTOM);
    ASSERT_EQ(Api().RawCommand(command), REPLY_PENDING);
    // Waits by hand instead of through Raw, to allow the same 120 seconds that the peer has for a
    // step.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return owner_.Count(NOTIFY_REPLY, ENGINECMD_CUSTOM) > before; },
                                       std::chrono::seconds(120)));
    EXPECT_EQ(owner_.LastReply()->value, REPLY_OK);
    DisconnectAndCheckThePeer();
}

TEST_F(FtpChannelTest, ServerClosingAnIdleConnectionReportsOnlyTheDisconnect)
{
    FtpScript script;
    script.Send("220 Ready\r\n").Delay(std::chrono::milliseconds(100)).Send("421 Going away\r\n").Close();
    ConnectTo({script});
    // No command is running, so the notice carries command id 0 and the value lacks REPLY_ERROR;
    // with a command open, as in the STAT test, that bit is set too. The script's 100 ms delay
    // gives the connect time to finish, so that the 421 meets an idle connection.
    ASSERT_TRUE(owner_.WaitForReply(0));
    EXPECT_EQ(owner_.LastReply()->value, REPLY_DISCONNECTED);
    EXPECT_TRUE(Logged("421 Going away"));
    EXPECT_EQ(Api().IsConnected(), REPLY_NOT_CONNECTED);
    EXPECT_TRUE(Logged("Disconnected from server"));
    EXPECT_FALSE(Logged("Timeout detected!"));
}

TEST_F(FtpChannelTest, ServerClosingDuringADataConnectionIsNoTimeout)
{
    FtpScript script;
    script.Send("220 Ready\r\n").Delay(std::chrono::milliseconds(200)).Close();
    ConnectTo({script});
    // The command stays local and leaves an operation waiting on its data connection. The peer's
    // 200 ms delay gives it time to start before the close arrives.
    ASSERT_EQ(Api().RawCommand("#data-connection"), REPLY_PENDING);
    ASSERT_TRUE(owner_.WaitForReply(ENGINECMD_CUSTOM));
    EXPECT_EQ(owner_.LastReply()->value, REPLY_ERROR | REPLY_DISCONNECTED);
    EXPECT_TRUE(Logged("Disconnected from server"));
    EXPECT_FALSE(Logged("Timeout detected!"));
}

// Inside the quotes a doubled quote stands for one, so `"/a ""q"" b"` is the folder /a "q" b. The
// current folder is then shown with a closing slash, unlike the parsed reply. Without quotes the
// first word after the code is used, and a bare "257" has none, so it is refused.
TEST_F(FtpChannelTest, WorkingFolderReplyBecomesTheCurrentFolder)
{
    FtpScript script;
    script.Send("220 Ready\r\n").ExpectClose();
    ConnectTo({script});
    struct Case {
        const char* reply;
        const char* logged; // nullptr: the reply is refused
    } cases[] = {
        {"257 \"/home/user\" is current", "now in [/home/user/] from [/home/user]"},
        {"257 \"/a \"\"q\"\" b\" created", "now in [/a \"q\" b/] from [/a \"q\" b]"},
        {"257 /pub", "now in [/pub/] from [/pub]"},
        {"257", nullptr},
    };
    for (const Case& c : cases) {
        const std::string command = std::string("#pwd:") + c.reply;
        if (c.logged) {
            EXPECT_EQ(Raw(command), REPLY_OK) << c.reply;
            EXPECT_TRUE(Logged(c.logged)) << c.reply;
        } else {
            EXPECT_EQ(Raw(command), REPLY_ERROR) << c.reply;
        }
    }
    EXPECT_TRUE(LoggedPart("No quoted path found, try using first token as path"));
    EXPECT_TRUE(LoggedPart("Can't parse path!"));
}
