/*
 * Drives the logon dialogue from a table: the logon type picks a row, and each step in it names a
 * command and where a 2xx or 3xx reply leads. The caller keeps the position, as nothing here holds
 * state. It fetches the step with StepAt, has CommandLine write the text to send, and passes the
 * reply to NextPosition, until that yields kLoggedOn or kFailed in place of a position.
 */
#include "engine/ftp/FtpLogonSequence.h"

#include <array>

namespace {

using Step = CFtpLogonSequence::Step;
constexpr int LO = CFtpLogonSequence::kLoggedOn;
constexpr int ER = CFtpLogonSequence::kFailed;
constexpr int kStepsPerRow = 6;
// The targets in kRows are positions, not indexes: a 6 there means the third step. Changing the
// stride means rewriting them.
constexpr int kPositionStride = 3;
// The negative command makes StepAt return null for these fillers.
constexpr Step kNone{-1, ER, ER}; // a position the row never reaches

// Rows by logon type; step i sits at position 3 * i.
constexpr std::array<std::array<Step, kStepsPerRow>, CFtpLogonSequence::kTypeCount> kRows{{
    // 0 "None"
    {{{0, LO, 3}, {1, LO, 6}, {12, LO, ER}, kNone, kNone, kNone}},
    // 1 "SITE hostname"
    {{{3, 6, 3}, {4, 6, ER}, {5, 9, 9}, {0, LO, 12}, {1, LO, 15}, {12, LO, ER}}},
    // 2 "USER after logon"
    {{{3, 6, 3}, {4, 6, ER}, {6, LO, 9}, {1, LO, 12}, {12, LO, ER}, kNone}},
    // 3 "Proxy OPEN"
    {{{7, 3, 3}, {0, LO, 6}, {1, LO, 9}, {12, LO, ER}, kNone, kNone}},
    // 4 "Transparent"
    {{{3, 6, 3}, {4, 6, ER}, {0, LO, 9}, {1, LO, 12}, {12, LO, ER}, kNone}},
    // 5 "USER RemoteID@Remotehost"
    {{{6, LO, 3}, {1, LO, 6}, {12, LO, ER}, kNone, kNone, kNone}},
    // 6 "USER FireID@Remotehost"
    {{{8, 6, 3}, {4, 6, ER}, {0, LO, 9}, {1, LO, 12}, {12, LO, ER}, kNone}},
    // 7 "USER RemoteID@RemoteHost FireID": a 2xx to the first USER fails; only a 3xx
    // asking for the password moves on.
    {{{9, ER, 3}, {1, LO, 6}, {2, LO, ER}, kNone, kNone, kNone}},
    // 8 "USER RemoteID@fireID@remoteHost"
    {{{10, LO, 3}, {11, LO, 6}, {2, LO, ER}, kNone, kNone, kNone}},
}};

} // namespace

bool CFtpLogonSequence::IsValidType(int nLogonType) { return nLogonType >= 0 && nLogonType < kTypeCount; }

// Null for an unknown type, a position off the stride or past the row, and a filler. Type 1 at
// position 9 gives index 3, the step {0, LO, 12}.
const CFtpLogonSequence::Step* CFtpLogonSequence::StepAt(int nLogonType, int nPosition)
{
    if (!IsValidType(nLogonType) || nPosition < 0 || nPosition % kPositionStride != 0)
        return nullptr;
    const int index = nPosition / kPositionStride;
    if (index >= kStepsPerRow)
        return nullptr;
    const Step& step = kRows[static_cast<size_t>(nLogonType)][static_cast<size_t>(index)];
    return step.nCommand < 0 ? nullptr : &step;
}

// Expects the reply's first digit, not the full code. For type 2 at position 0, a 2 leads to 6,
// skipping the step at 3, while a 3 leads to 3.
int CFtpLogonSequence::NextPosition(int nLogonType, int nPosition, int nReplyCode)
{
    const Step* step = StepAt(nLogonType, nPosition);
    if (!step)
        return kFailed;
    if (nReplyCode == 2)
        return step->nOn2xx;
    if (nReplyCode == 3)
        return step->nOn3xx;
    return kFailed;
}

std::string CFtpLogonSequence::CommandLine(int nCommand, const Credentials& c)
{
    switch (nCommand) {
    case CMD_USER:
        return "USER " + c.user;
    case CMD_PASS:
        return "PASS " + c.password;
    case CMD_ACCT_PROXYPASS:
        return "ACCT " + c.proxyPassword;
    case CMD_PROXYUSER:
        return "USER " + c.proxyUser;
    case CMD_PROXYPASS:
        return "PASS " + c.proxyPassword;
    case CMD_SITE_HOST:
        return "SITE " + c.host;
    case CMD_USER_AT_HOST:
        return "USER " + c.user + "@" + c.host;
    case CMD_OPEN_HOST:
        return "OPEN " + c.host;
    case CMD_PROXYUSER_AT_HOST:
        return "USER " + c.proxyUser + "@" + c.host;
    case CMD_USER_AT_HOST_PROXYUSER:
        return "USER " + c.user + "@" + c.host + " " + c.proxyUser;
    case CMD_USER_AT_PROXYUSER_AT_HOST:
        return "USER " + c.user + "@" + c.proxyUser + "@" + c.host;
    case CMD_PASS_AT_PROXYPASS:
        return "PASS " + c.password + "@" + c.proxyPassword;
    case CMD_ACCT:
        // The command needs an argument, so an empty account is sent as "default".
        return "ACCT " + (c.account.empty() ? std::string("default") : c.account);
    default:
        return std::string();
    }
}

// Counts only commands holding c.user; those with the proxy user alone must not trigger the
// Kerberos user question in SendLogonCommand.
bool CFtpLogonSequence::CarriesUser(int nCommand)
{
    return nCommand == CMD_USER || nCommand == CMD_USER_AT_HOST || nCommand == CMD_USER_AT_HOST_PROXYUSER ||
           nCommand == CMD_USER_AT_PROXYUSER_AT_HOST;
}

bool CFtpLogonSequence::CarriesPassword(int nCommand)
{
    return nCommand == CMD_PASS || nCommand == CMD_PASS_AT_PROXYPASS;
}

// Port 21 is left out: "myhost" with 2121 gives "myhost:2121", with 21 just "myhost".
std::string CFtpLogonSequence::HostText(const std::string& host, int nPort)
{
    if (nPort == 21)
        return host;
    return host + ":" + std::to_string(nPort);
}
