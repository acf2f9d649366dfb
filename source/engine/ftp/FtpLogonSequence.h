#pragma once

#include <string>

// The FTP logon through a firewall: which command goes out at each step of the logon and
// where a 2xx or 3xx reply leads.
//
// LOGON TYPES. One row per logon type (the value of OPTION_LOGONTYPE, 0 to 8). A row is a
// list of steps at the positions 0, 3, 6, 9, 12 and 15; each step names the command to send
// and the position to go to after a 2xx reply and after a 3xx reply, or one of the two ends:
// logged on, or failed. Any other reply code fails the step; the connection decides what
// that failure means (a refused password of the server is final).
//
// COMMANDS. Thirteen command lines, built from the server's user, password and account,
// the FTP proxy's user and password, and the server's host (with ":port" unless the port
// is 21).
class CFtpLogonSequence {
public:
    static constexpr int kTypeCount = 9;
    static constexpr int kLoggedOn = -100; // LO: the logon is complete
    static constexpr int kFailed = -101;   // ER: the logon has failed

    // Command codes of the steps.
    enum Command : int {
        CMD_USER = 0,                       // "USER " + user
        CMD_PASS = 1,                       // "PASS " + password
        CMD_ACCT_PROXYPASS = 2,             // "ACCT " + proxy password
        CMD_PROXYUSER = 3,                  // "USER " + proxy user
        CMD_PROXYPASS = 4,                  // "PASS " + proxy password
        CMD_SITE_HOST = 5,                  // "SITE " + host
        CMD_USER_AT_HOST = 6,               // "USER " + user + "@" + host
        CMD_OPEN_HOST = 7,                  // "OPEN " + host
        CMD_PROXYUSER_AT_HOST = 8,          // "USER " + proxy user + "@" + host
        CMD_USER_AT_HOST_PROXYUSER = 9,     // "USER " + user + "@" + host + " " + proxy user
        CMD_USER_AT_PROXYUSER_AT_HOST = 10, // "USER " + user + "@" + proxy user + "@" + host
        CMD_PASS_AT_PROXYPASS = 11,         // "PASS " + password + "@" + proxy password
        CMD_ACCT = 12,                      // "ACCT " + account, or "ACCT default"
    };

    struct Step {
        int nCommand;
        int nOn2xx; // position, kLoggedOn or kFailed
        int nOn3xx;
    };

    // What the command lines are made of; host already carries ":port" where needed.
    struct Credentials {
        std::string user;
        std::string password;
        std::string account;
        std::string proxyUser;
        std::string proxyPassword;
        std::string host;
    };

    static bool IsValidType(int nLogonType);

    // The step at a position of a row; null for an unknown type or a position the row
    // never reaches.
    static const Step* StepAt(int nLogonType, int nPosition);

    // Where the reply to the step at nPosition leads: a position, kLoggedOn, or kFailed
    // (also for a reply code other than 2 or 3, and for a position not in the row).
    static int NextPosition(int nLogonType, int nPosition, int nReplyCode);

    static std::string CommandLine(int nCommand, const Credentials& credentials);

    // A command that sends the server's own password (a refusal of it is final).
    static bool SendsServerPassword(int nCommand) { return nCommand == CMD_PASS; }
    // Commands that carry the server's user or password: the places where a GSS ticket can
    // stand in for what the user did not give.
    static bool CarriesUser(int nCommand);
    static bool CarriesPassword(int nCommand);

    // "host" or "host:port" when the port is not 21.
    static std::string HostText(const std::string& host, int nPort);
};
