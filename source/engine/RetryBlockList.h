#pragma once

#include <ctime>
#include <list>

#include "core/ServerInfo.h"

// Servers whose connect failed a moment ago, held back for OPTION_RETRYDELAY seconds.
//
// The command flow and the transfer queue each keep one list: a failed connect adds the
// server, and before connecting again they ask IsBlocked and wait or skip while it says
// yes. The list only answers; it starts nothing.
//
// An entry is expired once more than OPTION_RETRYDELAY seconds have passed since its
// failure (read anew for every entry examined): at exactly the delay the server is still
// held back. Servers are told apart by CServerInfo equality, and a server has at most one
// entry. Both walks go from the oldest entry and drop expired entries of other servers on
// the way, ending at the server's own entry.
class CRetryBlockList {
public:
    using Clock = std::time_t (*)();

    // An empty list on the calendar clock, or on the given one.
    explicit CRetryBlockList(Clock clock = nullptr);
    virtual ~CRetryBlockList() = default;

    // Marks the server as failed now: refreshes its entry, or appends one.
    void Add(const CServerInfo& server);
    // Whether a connect to the server is still held back; an expired entry of the server
    // is removed.
    bool IsBlocked(const CServerInfo& server);

    // Entries in the list, expired ones included.
    std::size_t Size() const { return m_Entries.size(); }

private:
    struct Entry {
        CServerInfo server;
        std::time_t failedAt;
    };

    std::time_t Now() const;
    bool IsExpired(const Entry& entry, std::time_t now) const;

    std::list<Entry> m_Entries;
    Clock m_Clock;
};
