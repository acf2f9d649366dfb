#pragma once

#include "core/ServerInfo.h"

#include <string>

// Where the program keeps the passwords it remembers: those of servers (sites, the stored
// queue, the recent servers, the last server) and of the proxy and FTP proxy options.
//
// When the desktop's Secret Service runs (platform::CSecretService), a password goes
// there and the settings (file or registry) hold "" in its place; a server's password is
// named by the server's user, host and port, so every record of one account shares it, and
// an option's by the option's stored name. Where none runs, or the service refuses a
// password, the settings hold the scrambled form (PasswordScrambler.h) as they always did.
//
// Reading takes a non-empty stored form first (a file written before the service ran, or
// without it), then the service's password. Exports never go through here: they write the
// scrambled form when the user asks for passwords.
//
// What the service gave or took is kept in memory for the process, so a queue of many
// items on one server costs one call of the service, not one per item.
class CPasswordStore {
public:
    // True when passwords go to the Secret Service.
    static bool UsesSecretService();

    // The text to store in the settings for the server's password ("" for none).
    static std::string StoredForm(const CServerInfo& server);
    // The password of a stored server record: `stored` is what the record holds. A record
    // that does not remember its password (m_bDontRememberPass) gets only what it holds.
    static std::string Password(const CServerInfo& server, const std::string& stored);
    // Removes the account's password from the service. Writing a record with no password
    // never does that by itself: other records of the same account may still want it.
    static void ForgetPassword(const CServerInfo& server);
    // The account a server's password belongs to ("user@host:port").
    static std::string AccountName(const CServerInfo& server);

    // The password option `option` (OPTION_FWPASS, OPTION_PROXYPASS, OPTION_LASTSERVERPASS)
    // in clear, and a new one for it.
    static std::string OptionPassword(int option);
    static void SetOptionPassword(int option, const std::string& password);

    // Forgets what the process kept in memory of the service, so the next calls ask it
    // again (another process may have stored or removed passwords since).
    static void ForgetCached();
};
