/*
 * Keeps the quick connect list in memory and moves it to and from the settings. The text built for
 * a server is also its identity, so adding one either refreshes the entry with the same text or
 * puts a new one at the front, dropping the oldest when the list is full. Both stores hold the
 * entries oldest first: saving walks the list backwards, and loading pushes what it read to the
 * front one by one, which restores the order. The XML settings are used when they can be locked,
 * the registry otherwise.
 */
#include "mainwindow/RecentServers.h"

#include "core/OptionTable.h"
#include "core/PasswordStore.h"
#include "core/SettingsStore.h"
#include "platform/Registry.h"

#include <strings.h>

namespace {

constexpr const char* kRegistryKey = "Software\\Morovanta\\Recent Servers";

bool SameText(const std::string& a, const std::string& b)
{
    // The sizes must match first, or a text that merely begins with the other would count as
    // equal.
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

} // namespace

std::string CRecentServers::Text(const CServerInfo& server)
{
    // An IPv6 address keeps its brackets, so that a port behind it stays readable.
    std::string text = server.m_Host.find(':') != std::string::npos ? "[" + server.m_Host + "]" : server.m_Host;
    // The anonymous user is left out, in any case, so "Anonymous" and "anonymous" give the same
    // key.
    if (!SameText(server.m_User, "anonymous"))
        text = server.m_User + "@" + text;
    if (server.m_nServerType & SERVERTYPE_SSL_IMPLICIT) {
        if (server.m_nPort != 21)
            text += ":" + std::to_string(server.m_nPort);
        return "ftps://" + text;
    }
    if (server.m_nServerType & SERVERTYPE_SFTP) {
        if (server.m_nPort != 22)
            text += ":" + std::to_string(server.m_nPort);
        return "sftp://" + text;
    }
    if (server.m_nPort != 21)
        text += ":" + std::to_string(server.m_nPort);
    return text;
}

void CRecentServers::PushFront(const CServerInfo& server)
{
    // Ids run from 32836 to 32845 and then start over. The cycle is as long as the list's
    // capacity, so the id handed out in a full list is the one the oldest entry has just given up.
    m_Entries.push_front({server, kFirstId + m_nNextId});
    m_nNextId = (m_nNextId + 1) % kCapacity;
}

CRecentServers::Entry CRecentServers::Add(const CServerInfo& server, bool* updated)
{
    const std::string text = Text(server);
    for (Entry& entry : m_Entries) {
        if (SameText(Text(entry.server), text)) {
            // The password is not part of the text, so a changed one is taken over here. Position
            // and id stay as they were.
            entry.server = server;
            if (updated)
                *updated = true;
            return {};
        }
    }
    if (updated)
        *updated = false;
    Entry dropped;
    // Room is made before the push: an eleventh server takes the id of the entry dropped here, and
    // two entries must not share one.
    if (static_cast<int>(m_Entries.size()) >= kCapacity) {
        dropped = m_Entries.back();
        m_Entries.pop_back();
    }
    PushFront(server);
    return dropped;
}

CRecentServers::Entry* CRecentServers::Find(int id)
{
    for (Entry& entry : m_Entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

void CRecentServers::Clear()
{
    m_Entries.clear();
    // With no entry left no id is in use, so the cycle can start over.
    m_nNextId = 0;
}

void CRecentServers::ApplyPasswordRule()
{
    // With this option set every password goes, otherwise only those of entries flagged for it.
    // The entries themselves are changed, so the running list loses these passwords too.
    const bool insecure = CSettingsStore::GetNumber(OPTION_RUNINSECUREMODE) != 0;
    for (Entry& entry : m_Entries) {
        if (insecure || entry.server.m_bDontRememberPass)
            entry.server.m_Pass.clear();
    }
}

void CRecentServers::Load()
{
    std::list<CServerInfo> read; // oldest first
    CXmlDocument* document = nullptr;
    if (CSettingsStore::LockXml(&document)) {
        document->ResetPosition();
        if (document->FindChildElement("RecentServers") && document->EnterElement()) {
            // An entry that cannot be used (no host, a port out of range) is left out; the
            // ones after it still count.
            while (static_cast<int>(read.size()) < kCapacity) {
                CServerInfo server;
                // An unchanged position after a failed read means that nothing was found; a
                // changed one means that an unusable element was passed, and the loop goes on.
                const int before = document->m_ChildPos;
                if (CSettingsStore::LoadServerFromXml(*document, server))
                    read.push_back(server);
                else if (document->m_ChildPos == before)
                    break; // no further Server element
            }
            document->LeaveElement();
        }
        CSettingsStore::UnlockXml();
    } else {
        // A missing number is skipped rather than taken as the end, so "Server 3" is still read
        // when "Server 2" is gone.
        for (int n = 1; n <= kCapacity && static_cast<int>(read.size()) < kCapacity; ++n) {
            platform::HKEY key = 0;
            if (platform::RegOpenKey(platform::HKEY_CURRENT_USER,
                                     std::string(kRegistryKey) + "\\Server " + std::to_string(n),
                                     &key) != platform::ERROR_SUCCESS)
                continue;
            CServerInfo server;
            if (CSettingsStore::LoadServerFromRegistry(key, server))
                read.push_back(server);
            platform::RegCloseKey(key);
        }
    }
    // The last one read is the most recent and ends up in front. Nothing is cleared or dropped
    // here, so the list has to be empty before loading.
    for (const CServerInfo& server : read)
        PushFront(server);
}

void CRecentServers::Save()
{
    ApplyPasswordRule();
    CPasswordStore::ForgetCached(); // another instance may have removed an account's password
    CXmlDocument* document = nullptr;
    if (CSettingsStore::LockXml(&document)) {
        document->ResetPosition();
        // Repeats until none is found, so duplicate elements go as well and the new one stands
        // alone.
        while (document->FindChildElement("RecentServers"))
            document->RemoveChildElement();
        document->ResetPosition();
        document->FindChildElement("RecentServers"); // selects the root as the current element
        document->AddElement("RecentServers", {}, false, true);
        document->EnterElement();
        for (auto entry = m_Entries.rbegin(); entry != m_Entries.rend(); ++entry)
            CSettingsStore::SaveServerToXml(*document, entry->server);
        document->LeaveElement();
        CSettingsStore::UnlockXml();
        return;
    }
    platform::RegistryWriteBatch batch; // one write of the registry file for the whole list
    platform::HKEY key = 0;
    if (platform::RegOpenKey(platform::HKEY_CURRENT_USER, kRegistryKey, &key) == platform::ERROR_SUCCESS) {
        platform::DWORD index = 0;
        std::string name;
        while (platform::RegEnumKey(key, index, &name) == platform::ERROR_SUCCESS) {
            // Deleting a key moves the next one into its index, so the index advances only past a
            // key that could not be deleted. Without that step such a key would be met forever.
            if (platform::RegDeleteKey(key, name) != platform::ERROR_SUCCESS)
                ++index;
        }
    } else if (platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, kRegistryKey, &key) != platform::ERROR_SUCCESS) {
        return;
    }
    int n = 1;
    for (auto entry = m_Entries.rbegin(); entry != m_Entries.rend(); ++entry, ++n) {
        platform::HKEY sub = 0;
        // The number is used up even when its key cannot be created; loading copes with the gap.
        if (platform::RegCreateKeyEx(key, "Server " + std::to_string(n), &sub) != platform::ERROR_SUCCESS)
            continue;
        CSettingsStore::SaveServerToRegistry(sub, entry->server);
        platform::RegCloseKey(sub);
    }
    platform::RegCloseKey(key);
}
