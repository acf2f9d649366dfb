#pragma once

#include <string>

// Server type word: a family field, a TLS field and a path-syntax / protocol field.
// Code that picks a path syntax compares the whole low byte with one value; any other
// low byte (0, SFTP, combinations) means slash paths.
inline constexpr int SERVERTYPE_FAMILY_MASK = 0xF000;
inline constexpr int SERVERTYPE_FTP = 0x1000;     // every server we connect to (FTP, FTPS, SFTP)
inline constexpr int SERVERTYPE_WINPATH = 0x2000; // drive prefix with backslash separators

inline constexpr int SERVERTYPE_SUBTYPE_MASK = 0x00FF;
inline constexpr int SERVERTYPE_VMS = 0x01;
inline constexpr int SERVERTYPE_SFTP = 0x02;
inline constexpr int SERVERTYPE_DOS = 0x04;
inline constexpr int SERVERTYPE_DOTTED = 0x08;
inline constexpr int SERVERTYPE_MVS = 0x10;
inline constexpr int SERVERTYPE_MVS_ALT = 0x20; // behaves exactly like SERVERTYPE_MVS

inline constexpr int SERVERTYPE_TLS_MASK = 0x0700;
inline constexpr int SERVERTYPE_SSL_IMPLICIT = 0x100;
inline constexpr int SERVERTYPE_SSL_EXPLICIT = 0x200; // "AUTH SSL"
inline constexpr int SERVERTYPE_TLS_EXPLICIT = 0x400; // "AUTH TLS"

// Passive mode of one server; stored records with another value are read as the default.
inline constexpr int PASVMODE_DEFAULT = 0; // the global passive option decides
inline constexpr int PASVMODE_PASSIVE = 1;
inline constexpr int PASVMODE_ACTIVE = 2;

inline constexpr int UTF8MODE_AUTO = 0;  // UTF-8 when the server announces it
inline constexpr int UTF8MODE_FORCE = 1; // always UTF-8
inline constexpr int UTF8MODE_OFF = 2;   // never; the local code page

// One server and everything needed to log in to it and talk to it. A plain value:
// copies are deep and may cross threads freely.
class CServerInfo {
public:
    CServerInfo() = default;

    std::string m_Host;
    int m_nPort = 21;
    std::string m_User;
    std::string m_Pass; // clear text in memory; scrambled only when stored
    std::string m_Account;
    int m_bFirewallBypass = 0;
    std::string m_Path; // folder to open after logon, empty for none
    int m_bDontRememberPass = 0;
    int m_nServerType = 0; // SERVERTYPE_ bits; 0 is refused by a connect
    std::string m_Name;    // display name only; never part of the identity
    int m_nPasvMode = PASVMODE_DEFAULT;
    int m_nTimeZoneOffset = 0; // minutes added to listed times
    int m_nUTF8 = UTF8MODE_AUTO;

    // Strict weak ordering over the identity members, password included (also for
    // anonymous logins), so records can key ordered maps.
    bool operator<(const CServerInfo& other) const;
};

// Identity of a server: host, port, user, account, password (ignored when the user is
// exactly "anonymous"), type, passive mode, time-zone offset and UTF-8 mode.
bool operator==(const CServerInfo& a, const CServerInfo& b);
bool operator!=(const CServerInfo& a, const CServerInfo& b);
