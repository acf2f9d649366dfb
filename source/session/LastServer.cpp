/*
 * Saves the details of one connection as separate settings and rebuilds a server record from them.
 * Store writes the server's fields and blanks the folder, so StorePath has to run after it for a
 * folder to be kept. Read brings back the server's fields except the transfer mode; that and the
 * folder are fetched on their own by PassiveMode and Path.
 */
#include "session/LastServer.h"

#include "core/OptionTable.h"
#include "core/PasswordStore.h"
#include "core/SettingsStore.h"

void CLastServer::Store(const CServerInfo& server)
{
    CSettingsStore::WriteBatch batch; // one file write for the whole record
    CSettingsStore::SetValue(OPTION_LASTSERVERHOST, server.m_Host);
    CSettingsStore::SetValue(OPTION_LASTSERVERPORT, server.m_nPort);
    CSettingsStore::SetValue(OPTION_LASTSERVERUSER, server.m_User);
    CSettingsStore::SetValue(OPTION_LASTSERVERACCOUNT, server.m_Account);
    CSettingsStore::SetValue(OPTION_LASTSERVERDONTSAVEPASS, server.m_bDontRememberPass ? 1 : 0);
    CSettingsStore::SetValue(OPTION_LASTSERVERUTF8, server.m_nUTF8);
    CSettingsStore::SetValue(OPTION_LASTSERVERNAME, server.m_Name);
    // When the password may not be kept, an empty one is still written, so that the password of
    // the server stored before does not stay behind.
    const bool keepPassword = !server.m_bDontRememberPass && CSettingsStore::GetNumber(OPTION_RUNINSECUREMODE) == 0;
    CPasswordStore::SetOptionPassword(OPTION_LASTSERVERPASS, keepPassword ? server.m_Pass : std::string());
    CSettingsStore::SetValue(OPTION_LASTSERVERFIREWALLBYPASS, server.m_bFirewallBypass);
    // The old folder belongs to the previous server; it stays blank until StorePath runs.
    CSettingsStore::SetValue(OPTION_LASTSERVERPATH, std::string());
    CSettingsStore::SetValue(OPTION_LASTSERVERTYPE, server.m_nServerType);
    CSettingsStore::SetValue(OPTION_LASTSERVERTRANSFERMODE, server.m_nPasvMode);
    CSettingsStore::SetValue(OPTION_LASTSERVERTIMEZONE, server.m_nTimeZoneOffset);
}

void CLastServer::StorePath(const CRemotePath& path, int serverType)
{
    CSettingsStore::WriteBatch batch;
    CSettingsStore::SetValue(OPTION_LASTSERVERPATH, path.Serialize());
    CSettingsStore::SetValue(OPTION_LASTSERVERTYPE, serverType);
}

bool CLastServer::Read(CServerInfo& server, bool& noPasswordStored)
{
    noPasswordStored = false;
    server = CServerInfo();
    server.m_Host = CSettingsStore::GetText(OPTION_LASTSERVERHOST);
    server.m_nPort = CSettingsStore::GetNumber(OPTION_LASTSERVERPORT);
    server.m_User = CSettingsStore::GetText(OPTION_LASTSERVERUSER);
    server.m_Account = CSettingsStore::GetText(OPTION_LASTSERVERACCOUNT);
    server.m_nUTF8 = CSettingsStore::GetNumber(OPTION_LASTSERVERUTF8);
    server.m_bDontRememberPass = CSettingsStore::GetNumber(OPTION_LASTSERVERDONTSAVEPASS);
    if (!server.m_bDontRememberPass) {
        // The password stays empty here and the caller is told to ask. When the server itself
        // forbids keeping it, noPasswordStored stays false and only m_bDontRememberPass tells.
        if (CSettingsStore::GetNumber(OPTION_RUNINSECUREMODE) != 0)
            noPasswordStored = true;
        else
            server.m_Pass = CPasswordStore::OptionPassword(OPTION_LASTSERVERPASS);
    }
    server.m_bFirewallBypass = CSettingsStore::GetNumber(OPTION_LASTSERVERFIREWALLBYPASS);
    server.m_nServerType = CSettingsStore::GetNumber(OPTION_LASTSERVERTYPE);
    server.m_Name = CSettingsStore::GetText(OPTION_LASTSERVERNAME);
    server.m_nTimeZoneOffset = CSettingsStore::GetNumber(OPTION_LASTSERVERTIMEZONE);
    // Ports 0 and 65536 both give false; the record has been filled in all the same.
    return !server.m_Host.empty() && server.m_nPort >= 1 && server.m_nPort <= 65535;
}

bool CLastServer::IsStored()
{
    return !CSettingsStore::GetText(OPTION_LASTSERVERHOST).empty() &&
           CSettingsStore::GetNumber(OPTION_LASTSERVERPORT) != 0;
}

CRemotePath CLastServer::Path()
{
    CRemotePath path;
    // Whatever a failed parse left in the path is dropped.
    if (!path.Deserialize(CSettingsStore::GetText(OPTION_LASTSERVERPATH)))
        path = CRemotePath();
    return path;
}

int CLastServer::PassiveMode() { return CSettingsStore::GetNumber(OPTION_LASTSERVERTRANSFERMODE); }
