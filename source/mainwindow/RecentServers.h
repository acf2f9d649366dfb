#pragma once

#include "core/ServerInfo.h"

#include <list>
#include <string>

// The servers last reached by quick connect, the most recent first, at most ten. Each
// entry has a menu command id from a cycle of ten (32836 to 32845) that it keeps while it
// stays in the list. The list is stored below "RecentServers" in the settings file, or as
// "Server 1" (the oldest) to "Server n" below "Software\Morovanta\Recent Servers" in the
// registry; a password that is not to be remembered is cleared before it is written.
class CRecentServers {
public:
    static constexpr int kFirstId = 32836;
    static constexpr int kCapacity = 10;

    struct Entry {
        CServerInfo server;
        int id = 0;
    };

    // The text of a server in the menu and the key quick connect compares: [scheme://]
    // [user@]host[:port], with the port only when it is not the scheme's default.
    static std::string Text(const CServerInfo& server);

    // Adds a server at the front; returns the entry that was dropped to make room, if any
    // (id 0 when none). A server whose text is already listed (in any case) replaces that
    // entry in place instead, and `updated` is set.
    Entry Add(const CServerInfo& server, bool* updated = nullptr);
    Entry* Find(int id);
    void Clear();
    const std::list<Entry>& Entries() const { return m_Entries; }

    void Load();
    void Save();

private:
    void PushFront(const CServerInfo& server);
    void ApplyPasswordRule();

    std::list<Entry> m_Entries;
    int m_nNextId = 0;
};
