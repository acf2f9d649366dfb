// The scripted FTP peer plays its scripts to a real client (curl) and records what it got.
#include "ScriptedFtpPeer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// An empty path leaves a URL that ends in a slash, which curl takes as a request for a listing.
// Options come before the URL.
std::vector<std::string> Curl(const ScriptedFtpPeer& peer, const std::string& path,
                              std::vector<std::string> options = {})
{
    std::vector<std::string> command{"/usr/bin/curl", "--silent", "--show-error", "--max-time", "10",
                                     "--globoff",     "--user",   "user:pass"};
    command.insert(command.end(), options.begin(), options.end());
    // A colon in the host means an IPv6 address, which a URL must carry in brackets so that the
    // port's colon can be told apart.
    const std::string host = peer.host().find(':') != std::string::npos ? "[" + peer.host() + "]" : peer.host();
    command.push_back("ftp://" + host + ":" + std::to_string(peer.port()) + "/" + path);
    return command;
}

// These are the commands curl sends before it turns to the transfer. They match what LoggedOn
// plays, so both must change together.
const std::vector<std::string> kLogon{"USER user", "PASS pass", "PWD"};

std::vector<std::string> After(std::vector<std::string> lines)
{
    std::vector<std::string> all = kLogon;
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

// The script is returned by value, so each test goes on from its own copy. The quotes in the 257
// reply belong to the FTP form: curl takes the folder's name from between them.
FtpScript LoggedOn()
{
    FtpScript script;
    script.Logon().Expect("PWD").Reply(257, "\"/\" is the current folder");
    return script;
}

TEST(ScriptedFtpPeerTest, SendsAListingOverPassiveAndAFileOverActiveConnections)
{
    const std::string listing = "-rw-r--r-- 1 user group 5 Jan 01 2024 a.txt\r\n";
    FtpScript passive = LoggedOn();
    // The steps stand in the order in which curl sends its commands: the passive port first, then
    // the type, then the transfer. A command out of turn would be recorded as an error.
    passive.Expect("EPSV")
        .ReplyEpsv()
        .Expect("TYPE A")
        .Reply(200, "Type A")
        .Expect("LIST")
        .Reply(150, "Here it comes")
        .DataSend(listing)
        .Reply(226, "Done")
        .Expect("QUIT")
        .Reply(221, "Bye");
    FtpScript active = LoggedOn();
    // curl picks the port that follows the address, so just the beginning of the command can be
    // fixed.
    active.ExpectPrefix("EPRT |1|127.0.0.1|")
        .Reply(200, "EPRT fine")
        .Expect("TYPE I")
        .Reply(200, "Type I")
        .Expect("SIZE a.txt")
        .Reply(213, "5")
        .Expect("RETR a.txt")
        .Reply(150, "Sending")
        .DataSend("hello")
        .Reply(226, "Done")
        .Expect("QUIT")
        .Reply(221, "Bye");
    // Scripts are handed out by connection: the first curl run gets passive and the second gets
    // active. The runs below must keep that order.
    ScriptedFtpPeer peer({passive, active});
    ASSERT_TRUE(peer.Start()) << peer.Why();

    const CommandResult list = RunAndCapture(Curl(peer, ""));
    EXPECT_TRUE(list.ok()) << list.output;
    EXPECT_EQ("-rw-r--r-- 1 user group 5 Jan 01 2024 a.txt\n", list.output); // curl drops the CR
    const CommandResult get = RunAndCapture(Curl(peer, "a.txt", {"--ftp-port", "127.0.0.1"}));
    EXPECT_TRUE(get.ok()) << get.output;
    EXPECT_EQ("hello", get.output);

    // The peer must have played its scripts to the end before its records are read; the last QUIT
    // may still be under way when curl has returned.
    ASSERT_TRUE(peer.WaitUntilDone());
    EXPECT_EQ("", peer.Report());
    EXPECT_EQ(After({"EPSV", "TYPE A", "LIST", "QUIT"}), peer.Commands(0));
    // Three logon commands and EPRT, TYPE, SIZE, RETR and QUIT make eight, with RETR at index 6.
    // The list is not compared whole because the EPRT port changes from run to run.
    ASSERT_EQ(8u, peer.Commands(1).size());
    EXPECT_EQ("RETR a.txt", peer.Commands(1)[6]);
}

TEST(ScriptedFtpPeerTest, ReceivesAnUploadOverPasvOnIpv6AndOldStylePasvOnIpv4)
{
    const std::string content(200000, 'x');
    for (Loopback family : {Loopback::V4, Loopback::V6}) {
        FtpScript script = LoggedOn();
        // The port is opened before the reply because the reply has to name it. PASV gives it as
        // two bytes, so port 8080 would be written as 31,144 (31 * 256 + 144).
        if (family == Loopback::V4) {
            // An announcement of another address (still loopback, so nothing could leave the
            // machine); told to, curl uses the control connection's address instead.
            script.Expect("PASV").OpenPassive().Reply(227, "Entering Passive Mode (127,1,2,3,%P1%,%P2%)");
        } else {
            script.Expect("EPSV").ReplyEpsv();
        }
        // The data connection is taken before the 150 reply. The 226 comes after the receiving
        // step, so curl is told of success once its data has been read.
        script.Expect("TYPE I")
            .Reply(200, "Type I")
            .Expect("STOR up.bin")
            .DataOpen()
            .Reply(150, "Go ahead")
            .DataReceive()
            .Reply(226, "Stored")
            .Expect("QUIT")
            .Reply(221, "Bye");
        ScriptedFtpPeer peer({script}, {.family = family});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        const TempFolder folder;
        const std::string source = folder.Sub("upload-source");
        ASSERT_TRUE(WriteWholeFile(source, content));
        std::vector<std::string> options{"-T", source};
        if (family == Loopback::V4) {
            options.insert(options.end(), {"--disable-epsv", "--ftp-skip-pasv-ip"});
        }
        const CommandResult put = RunAndCapture(Curl(peer, "up.bin", options));
        EXPECT_TRUE(put.ok()) << put.output;
        ASSERT_TRUE(peer.WaitUntilDone());
        EXPECT_EQ("", peer.Report());
        // One STOR gives one recorded upload, kept under the connection's index and then its place
        // in that connection.
        ASSERT_EQ(1u, peer.Uploads(0).size());
        EXPECT_EQ(content, peer.Uploads(0)[0]);
    }
}

TEST(ScriptedFtpPeerTest, MultiLineRepliesDelaysAndBrokenConnectionsReachTheClient)
{
    struct Case {
        const char* name;
        FtpScript script;
        int curlStatus; // curl's exit status for what the peer did
    };
    FtpScript multiLine;
    // A code followed by a dash opens a multi-line reply, and the same code followed by a space
    // ends it. The client must wait for that last line before it sends USER.
    multiLine.Send("220-Welcome\r\n220-to the\r\n220 scripted peer\r\n")
        .Expect("USER user")
        .Delay(std::chrono::milliseconds(50))
        .ReplyLines("331-Say\n331 the password")
        .Expect("PASS pass")
        .Reply(230, "In")
        .Expect("PWD")
        .Reply(257, "\"/\"")
        .Expect("EPSV")
        .ReplyEpsv()
        .Expect("TYPE I")
        .Reply(200, "I")
        .Expect("SIZE f")
        .Reply(213, "5")
        .Expect("RETR f")
        .Reply(150, "Sending")
        .DataSend("12345")
        .Reply(226, "Done")
        .Expect("QUIT")
        .Reply(221, "Bye");
    // SIZE promises 100 bytes, but the data connection breaks after 10. The 426 then reports the
    // break, and the script waits for curl to close and not for a QUIT.
    FtpScript brokenData = LoggedOn();
    brokenData.Expect("EPSV")
        .ReplyEpsv()
        .Expect("TYPE I")
        .Reply(200, "I")
        .Expect("SIZE f")
        .Reply(213, "100")
        .Expect("RETR f")
        .Reply(150, "Sending")
        .DataSend(std::string(100, 'd'), 10)
        .Reply(426, "Broken")
        .ExpectClose();
    FtpScript closedMidReply;
    // The line that would end the greeting is missing when the connection closes, so curl is left
    // with half a reply.
    closedMidReply.Send("220-Welcome\r\n220-and then").Close();
    FtpScript refusedLogon;
    refusedLogon.Reply(220, "Hi").Expect("USER user").Reply(530, "Not you").ExpectClose();

    // 67 is curl's status for a refused login, while 56 stands for a failure to receive. The two
    // rows with 56 break at different places: the data connection and the control connection.
    const Case cases[] = {
        {"multi-line", multiLine, 0},
        {"data broken after 10 bytes", brokenData, 56}, // receive failure
        {"closed in the middle of a reply", closedMidReply, 56},
        {"logon refused", refusedLogon, 67},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh peer for each row keeps its recorded errors and connections apart from those of
        // the row before.
        ScriptedFtpPeer peer({test.script});
        ASSERT_TRUE(peer.Start()) << peer.Why();
        const CommandResult get = RunAndCapture(Curl(peer, "f"));
        EXPECT_EQ(test.curlStatus, get.status) << get.output;
        ASSERT_TRUE(peer.WaitUntilDone());
        EXPECT_EQ("", peer.Report());
    }
}

TEST(ScriptedFtpPeerTest, RecordsWhatDidNotFollowTheScript)
{
    FtpScript script;
    // curl sends USER user, which is not what the second step expects, so the script stops there
    // and the 331 is not sent.
    script.Reply(220, "Hi").Expect("USER someone-else").Reply(331, "never sent");
    ScriptedFtpPeer peer({script});
    ASSERT_TRUE(peer.Start()) << peer.Why();
    // curl's result is not checked here: what counts is what the peer wrote down about each run.
    RunAndCapture(Curl(peer, ""));
    RunAndCapture(Curl(peer, "")); // a second connection nobody scripted
    ASSERT_TRUE(peer.WaitUntilDone());
    const std::vector<std::string> errors = peer.Errors();
    ASSERT_EQ(2u, errors.size()) << peer.Report();
    // Connections are counted from 0 and steps from 1: the greeting is step 1 and the expected
    // USER is step 2.
    EXPECT_EQ("connection 0, step 2: expected \"USER someone-else\", got \"USER user\"", errors[0]);
    EXPECT_EQ("connection 1 was not scripted", errors[1]);
}

} // namespace
