/*
 * Checks the table-driven FTP logon without a network. Play starts at position 0, asks StepAt for
 * the step there, has CommandLine write its command and hands a scripted reply code to
 * NextPosition, until that gives kLoggedOn or kFailed; the first test compares the commands and
 * the end with a list of cases. The other tests probe the table itself: targets must lead to steps
 * of their row, unknown types and positions must fail, and single commands and host texts must be
 * spelled exactly. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ftp/FtpLogonSequence.h"

namespace {

using Seq = CFtpLogonSequence;

// Server and proxy logons differ, so a command that takes the wrong one shows in the compared
// lines. The empty account makes ACCT send "default", and port 2121 makes HostText append ":2121".
Seq::Credentials SampleCredentials()
{
    Seq::Credentials c;
    c.user = "alice";
    c.password = "secret";
    c.account = "";
    c.proxyUser = "fw";
    c.proxyPassword = "fwpw";
    c.host = Seq::HostText("ftp.example", 2121);
    return c;
}

struct Walk {
    std::vector<std::string> lines;
    int end = 0; // kLoggedOn or kFailed
};

// Plays a logon against a server that answers each command with the next code of
// `replies`, the way the connection walks the table.
Walk Play(int type, const std::vector<int>& replies, const Seq::Credentials& credentials)
{
    Walk walk;
    int position = 0;
    // Each code is the first digit of a reply. For type 0, {3, 2} sends USER alice, gets a 3xx,
    // sends PASS secret, gets a 2xx and ends as kLoggedOn.
    for (int code : replies) {
        const Seq::Step* step = Seq::StepAt(type, position);
        // An unknown type or position has no step. Ending as kFailed here keeps the null pointer
        // from being used below.
        if (!step) {
            walk.end = Seq::kFailed;
            return walk;
        }
        // The line is recorded before its reply is judged, so a refused command is still in the
        // list: type 4 with {3, 5} yields both USER fw and PASS fwpw.
        walk.lines.push_back(Seq::CommandLine(step->nCommand, credentials));
        position = Seq::NextPosition(type, position, code);
        if (position == Seq::kLoggedOn || position == Seq::kFailed) {
            walk.end = position;
            return walk;
        }
    }
    walk.end = 0; // the replies ran out before the logon ended
    return walk;
}

struct LogonCase {
    const char* name;
    int type;
    // One code for each entry of `lines`, in the same order.
    std::vector<int> replies;
    std::vector<std::string> lines;
    int end;
};

TEST(FtpLogonSequence, EveryLogonTypeSendsItsCommandsInOrder)
{
    const std::string host = "ftp.example:2121";
    // The reply decides which steps are skipped. Type 1 with {2, 2, 3, 2} goes from USER fw
    // straight to SITE, while {3, 2, 2, 3, 2} sends PASS fwpw in between. Type 7 is the exception
    // where a 2xx to the first USER fails.
    const std::vector<LogonCase> cases = {
        {"plain, user and password", 0, {3, 2}, {"USER alice", "PASS secret"}, Seq::kLoggedOn},
        {"plain, no password needed", 0, {2}, {"USER alice"}, Seq::kLoggedOn},
        {"plain, account asked", 0, {3, 3, 2}, {"USER alice", "PASS secret", "ACCT default"}, Seq::kLoggedOn},
        {"plain, account refused with 3xx", 0, {3, 3, 3}, {"USER alice", "PASS secret", "ACCT default"}, Seq::kFailed},
        {"SITE hostname",
         1,
         {3, 2, 2, 3, 2},
         {"USER fw", "PASS fwpw", "SITE " + host, "USER alice", "PASS secret"},
         Seq::kLoggedOn},
        {"SITE hostname, proxy needs no password",
         1,
         {2, 2, 3, 2},
         {"USER fw", "SITE " + host, "USER alice", "PASS secret"},
         Seq::kLoggedOn},
        {"SITE hostname, SITE answered 3xx",
         1,
         {3, 2, 3, 3, 3, 2},
         {"USER fw", "PASS fwpw", "SITE " + host, "USER alice", "PASS secret", "ACCT default"},
         Seq::kLoggedOn},
        {"SITE hostname, proxy password 3xx", 1, {3, 3}, {"USER fw", "PASS fwpw"}, Seq::kFailed},
        {"USER after logon",
         2,
         {3, 2, 3, 2},
         {"USER fw", "PASS fwpw", "USER alice@" + host, "PASS secret"},
         Seq::kLoggedOn},
        {"USER after logon, account",
         2,
         {3, 2, 3, 3, 2},
         {"USER fw", "PASS fwpw", "USER alice@" + host, "PASS secret", "ACCT default"},
         Seq::kLoggedOn},
        {"Proxy OPEN", 3, {2, 3, 2}, {"OPEN " + host, "USER alice", "PASS secret"}, Seq::kLoggedOn},
        {"Proxy OPEN answered 3xx",
         3,
         {3, 3, 3, 2},
         {"OPEN " + host, "USER alice", "PASS secret", "ACCT default"},
         Seq::kLoggedOn},
        {"Transparent", 4, {3, 2, 3, 2}, {"USER fw", "PASS fwpw", "USER alice", "PASS secret"}, Seq::kLoggedOn},
        {"Transparent, account",
         4,
         {3, 2, 3, 3, 2},
         {"USER fw", "PASS fwpw", "USER alice", "PASS secret", "ACCT default"},
         Seq::kLoggedOn},
        {"USER RemoteID@Remotehost", 5, {3, 2}, {"USER alice@" + host, "PASS secret"}, Seq::kLoggedOn},
        {"USER FireID@Remotehost",
         6,
         {3, 2, 3, 2},
         {"USER fw@" + host, "PASS fwpw", "USER alice", "PASS secret"},
         Seq::kLoggedOn},
        {"USER FireID@Remotehost, firewall lets through",
         6,
         {2, 3, 2},
         {"USER fw@" + host, "USER alice", "PASS secret"},
         Seq::kLoggedOn},
        {"USER RemoteID@RemoteHost FireID",
         7,
         {3, 3, 2},
         {"USER alice@" + host + " fw", "PASS secret", "ACCT fwpw"},
         Seq::kLoggedOn},
        {"USER RemoteID@RemoteHost FireID, password enough",
         7,
         {3, 2},
         {"USER alice@" + host + " fw", "PASS secret"},
         Seq::kLoggedOn},
        {"USER RemoteID@RemoteHost FireID, 2xx to USER fails", 7, {2}, {"USER alice@" + host + " fw"}, Seq::kFailed},
        {"USER RemoteID@fireID@remoteHost", 8, {3, 2}, {"USER alice@fw@" + host, "PASS secret@fwpw"}, Seq::kLoggedOn},
        {"USER RemoteID@fireID@remoteHost, account",
         8,
         {3, 3, 2},
         {"USER alice@fw@" + host, "PASS secret@fwpw", "ACCT fwpw"},
         Seq::kLoggedOn},
        {"a 5xx fails any step", 4, {3, 5}, {"USER fw", "PASS fwpw"}, Seq::kFailed},
        {"a 1xx fails too", 0, {1}, {"USER alice"}, Seq::kFailed},
        {"a 4xx to the server's password", 5, {3, 4}, {"USER alice@" + host, "PASS secret"}, Seq::kFailed},
    };
    const Seq::Credentials credentials = SampleCredentials();
    for (const LogonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Walk walk = Play(c.type, c.replies, credentials);
        EXPECT_EQ(walk.lines, c.lines);
        EXPECT_EQ(walk.end, c.end);
    }
}

TEST(FtpLogonSequence, EveryTargetOfARowIsAStepOfThatRow)
{
    for (int type = 0; type < Seq::kTypeCount; ++type) {
        // Without a first step the loop below would skip every position of the row and pass
        // without checking anything.
        ASSERT_NE(Seq::StepAt(type, 0), nullptr) << type;
        // Step positions are multiples of 3. The longest walk, type 1 with an account, has six
        // commands and so uses 0 to 15.
        for (int position = 0; position <= 15; position += 3) {
            const Seq::Step* step = Seq::StepAt(type, position);
            if (!step)
                continue;
            for (int target : {step->nOn2xx, step->nOn3xx}) {
                // These two mark the end of a logon and are not positions, so there is no step to
                // look up.
                if (target == Seq::kLoggedOn || target == Seq::kFailed)
                    continue;
                EXPECT_NE(Seq::StepAt(type, target), nullptr) << "type " << type << " position " << position;
            }
        }
    }
}

TEST(FtpLogonSequence, UnknownTypesAndPositionsFail)
{
    // Valid types run from 0 to 8, so -1 and 9 are the nearest values outside.
    for (int type : {-1, 9, 1000}) {
        EXPECT_FALSE(Seq::IsValidType(type));
        EXPECT_EQ(Seq::StepAt(type, 0), nullptr);
        EXPECT_EQ(Seq::NextPosition(type, 0, 2), Seq::kFailed);
    }
    EXPECT_EQ(Seq::StepAt(0, 9), nullptr);  // row 0 has three steps
    EXPECT_EQ(Seq::StepAt(1, 1), nullptr);  // not a step position
    EXPECT_EQ(Seq::StepAt(1, 18), nullptr); // past the last step
    EXPECT_EQ(Seq::NextPosition(0, 9, 2), Seq::kFailed);
}

TEST(FtpLogonSequence, CommandLinesAndHostText)
{
    Seq::Credentials c = SampleCredentials();
    // Port 21 is left out of the text, unlike 2121 in SampleCredentials.
    c.host = Seq::HostText("ftp.example", 21);
    EXPECT_EQ(c.host, "ftp.example");
    // An IPv6 address gets no brackets, even with a port behind it.
    EXPECT_EQ(Seq::HostText("::1", 990), "::1:990");
    EXPECT_EQ(Seq::CommandLine(Seq::CMD_SITE_HOST, c), "SITE ftp.example");
    EXPECT_EQ(Seq::CommandLine(Seq::CMD_ACCT, c), "ACCT default");
    c.account = "billing";
    EXPECT_EQ(Seq::CommandLine(Seq::CMD_ACCT, c), "ACCT billing");
    EXPECT_EQ(Seq::CommandLine(Seq::CMD_ACCT_PROXYPASS, c), "ACCT fwpw");
    // A number with no command behind it gives an empty line.
    EXPECT_EQ(Seq::CommandLine(13, c), "");
    EXPECT_TRUE(Seq::SendsServerPassword(Seq::CMD_PASS));
    EXPECT_FALSE(Seq::SendsServerPassword(Seq::CMD_PROXYPASS));
    EXPECT_FALSE(Seq::SendsServerPassword(Seq::CMD_PASS_AT_PROXYPASS));
}

} // namespace
