/*
 * Translates between the site manager's records and the server records used for connections. One
 * table links a site type index to its text and server type word; the reverse direction tests the
 * bits of the word. SiteFromServer and ServerOfSite build on these lookups and also convert the
 * logon and the time-zone offset. They are not exact inverses, since each copies some fields the
 * other leaves out.
 */
#include "dialogs/SiteEntry.h"

#include "core/ServerInfo.h"

namespace {

struct SiteTypeRow {
    const char* text;
    int serverType;
};

// The row position is the site type, so rows must keep the order of the SITETYPE_ constants. A
// missing row would still compile and leave a null text.
constexpr SiteTypeRow kSiteTypes[SITETYPE_COUNT] = {
    {"FTP", SERVERTYPE_FTP},
    {"FTP over SSL/TLS (implicit encryption)", SERVERTYPE_FTP | SERVERTYPE_SSL_IMPLICIT},
    {"FTP over SSL (explicit encryption)", SERVERTYPE_FTP | SERVERTYPE_SSL_EXPLICIT},
    {"SFTP using SSH2", SERVERTYPE_FTP | SERVERTYPE_SFTP},
    {"FTP over TLS (explicit encryption)", SERVERTYPE_FTP | SERVERTYPE_TLS_EXPLICIT},
};

bool InTable(int siteType) { return siteType >= 0 && siteType < SITETYPE_COUNT; }

} // namespace

const char* SiteTypeText(int siteType) { return InTable(siteType) ? kSiteTypes[siteType].text : ""; }

int SiteTypeServerType(int siteType) { return InTable(siteType) ? kSiteTypes[siteType].serverType : SERVERTYPE_FTP; }

int SiteTypeOfServerType(int serverType)
{
    if ((serverType & SERVERTYPE_FAMILY_MASK) != SERVERTYPE_FTP)
        return SITETYPE_FTP;
    // Keeps bits 4 to 11 and compares them whole, so an encryption flag combined with another bit
    // in that range does not match here.
    const int tlsAndSubtype = serverType & 0xFF0;
    if (tlsAndSubtype == SERVERTYPE_SSL_IMPLICIT)
        return SITETYPE_FTPS_IMPLICIT;
    if (tlsAndSubtype == SERVERTYPE_SSL_EXPLICIT)
        return SITETYPE_FTPS_EXPLICIT;
    // Looks at the subtype alone, unlike the tests around it.
    if ((serverType & SERVERTYPE_SUBTYPE_MASK) == SERVERTYPE_SFTP)
        return SITETYPE_SFTP;
    if (tlsAndSubtype == SERVERTYPE_TLS_EXPLICIT)
        return SITETYPE_FTPES;
    return SITETYPE_FTP;
}

void CSiteEntry::SetTimeZoneOffset(int minutes)
{
    // Division truncates toward zero and the remainder takes the sign of the input, so both parts
    // agree in sign: -90 gives -1 hour and -30 minutes, which TimeZoneOffset adds back to -90.
    m_nTimeZoneHours = minutes / 60;
    m_nTimeZoneMinutes = minutes % 60;
}

CSiteEntry FolderEntry(const std::string& name)
{
    CSiteEntry folder;
    folder.m_Name = name;
    folder.m_bFolder = 1;
    return folder;
}

CSiteEntry SiteFromServer(const CServerInfo& server)
{
    CSiteEntry site;
    site.m_Host = server.m_Host;
    site.m_nPort = server.m_nPort;
    site.m_bDontSavePass = server.m_bDontRememberPass;
    // For an anonymous connection the user, password and logon type keep their empty and 0
    // defaults, so the password used for it does not enter the site. The comparison is
    // case-sensitive.
    if (server.m_User != "anonymous") {
        site.m_User = server.m_User;
        site.m_Pass = server.m_Pass;
        site.m_nLogontype = 1;
    }
    site.m_nServerType = SiteTypeOfServerType(server.m_nServerType);
    site.m_RemoteDir = server.m_Path;
    site.m_bFwBypass = server.m_bFirewallBypass;
    site.SetTimeZoneOffset(server.m_nTimeZoneOffset);
    return site;
}

CServerInfo ServerOfSite(const CSiteEntry& site, const std::string& anonymousPassword)
{
    CServerInfo server;
    server.m_Host = site.m_Host;
    server.m_nPort = site.m_nPort;
    server.m_User = site.m_User;
    server.m_Pass = site.m_Pass;
    // Runs after the copies above so that it can override them. Logon type 0 wins even when the
    // record still holds a user name, and a normal logon with an empty user is treated as
    // anonymous too.
    if (site.m_nLogontype == 0 || server.m_User.empty()) {
        server.m_User = "anonymous";
        server.m_Pass = anonymousPassword;
    }
    server.m_Account = site.m_Account;
    server.m_Path = site.m_RemoteDir;
    server.m_bFirewallBypass = site.m_bFwBypass;
    server.m_bDontRememberPass = site.m_bDontSavePass;
    server.m_Name = site.m_Name;
    server.m_nPasvMode = site.m_nPasvMode;
    server.m_nTimeZoneOffset = site.TimeZoneOffset();
    server.m_nUTF8 = site.m_nUTF8;
    server.m_nServerType = SiteTypeServerType(site.m_nServerType);
    return server;
}
