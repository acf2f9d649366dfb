/*
 * Failed servers sit in a list with no timer behind it: stale entries go only while Add or
 * IsBlocked walks past them, each walk using one clock reading.
 */
#include "engine/RetryBlockList.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"

CRetryBlockList::CRetryBlockList(Clock clock) : m_Clock(clock) {}

std::time_t CRetryBlockList::Now() const { return m_Clock ? m_Clock() : std::time(nullptr); }

bool CRetryBlockList::IsExpired(const Entry& entry, std::time_t now) const
{
    // With a delay of 5, a failure at 100 still blocks at 105 but not at 106.
    return now - entry.failedAt > CSettingsStore::GetNumber(OPTION_RETRYDELAY);
}

void CRetryBlockList::Add(const CServerInfo& server)
{
    const std::time_t now = Now();
    for (auto entry = m_Entries.begin(); entry != m_Entries.end();) {
        if (entry->server == server) {
            // The refreshed entry keeps its place, so list order is not failure order.
            entry->failedAt = now;
            return;
        }
        entry = IsExpired(*entry, now) ? m_Entries.erase(entry) : std::next(entry);
    }
    m_Entries.push_back({server, now});
}

bool CRetryBlockList::IsBlocked(const CServerInfo& server)
{
    const std::time_t now = Now();
    for (auto entry = m_Entries.begin(); entry != m_Entries.end();) {
        const bool expired = IsExpired(*entry, now);
        if (entry->server == server) {
            // The result was computed beforehand because this erase destroys the entry.
            if (expired)
                m_Entries.erase(entry);
            return !expired;
        }
        entry = expired ? m_Entries.erase(entry) : std::next(entry);
    }
    return false;
}
