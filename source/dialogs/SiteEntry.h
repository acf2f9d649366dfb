#pragma once

#include <string>

class CServerInfo;

// Site types, in the order the server-type combo boxes list them.
inline constexpr int SITETYPE_FTP = 0;
inline constexpr int SITETYPE_FTPS_IMPLICIT = 1;
inline constexpr int SITETYPE_FTPS_EXPLICIT = 2;
inline constexpr int SITETYPE_SFTP = 3;
inline constexpr int SITETYPE_FTPES = 4;
inline constexpr int SITETYPE_COUNT = 5;

// The combo-box text of a site type; "" for an index outside the table.
const char* SiteTypeText(int siteType);

// The server type word a connection to a site of this type uses; plain FTP for any index
// outside the table (stored files may hold any number).
int SiteTypeServerType(int siteType);

// The site type a server type word stands for, as a site made from a connection gets it.
int SiteTypeOfServerType(int serverType);

// One site or folder of the site manager. A plain record, copied member by member; for a
// folder only m_Name matters.
class CSiteEntry {
public:
    std::string m_Host;
    int m_nPort = 21;
    std::string m_User;
    std::string m_Account;
    std::string m_Pass;      // clear text in memory; scrambled, or left out, when stored
    std::string m_RemoteDir; // text form of a remote path
    std::string m_LocalDir;
    int m_nLogontype = 0; // 0 anonymous, 1 normal, 2 normal with account
    int m_bFwBypass = 0;
    int m_bDontSavePass = 0;          // never stored; asked for when connecting
    int m_nServerType = SITETYPE_FTP; // site type index
    std::string m_Name;
    int m_bFolder = 0;
    int m_nPasvMode = 0;        // PASVMODE_ value
    int m_nTimeZoneHours = 0;   // -24..24
    int m_nTimeZoneMinutes = 0; // -59..59
    std::string m_Comments;
    int m_nUTF8 = 0; // UTF8MODE_ value

    // The server's time-zone offset in minutes, and back (both parts truncated toward zero).
    int TimeZoneOffset() const { return m_nTimeZoneHours * 60 + m_nTimeZoneMinutes; }
    void SetTimeZoneOffset(int minutes);
};

// A folder record named `name`.
CSiteEntry FolderEntry(const std::string& name);

// A new site filled from the server of the current connection: host, port, logon (normal
// unless the user is "anonymous"), site type, remote folder, bypass and don't-save flags,
// time-zone offset.
CSiteEntry SiteFromServer(const CServerInfo& server);

// The server record a connection to the site uses. An anonymous site logs in as
// "anonymous" with `anonymousPassword`.
CServerInfo ServerOfSite(const CSiteEntry& site, const std::string& anonymousPassword);
