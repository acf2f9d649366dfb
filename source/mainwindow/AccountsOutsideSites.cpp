/*
 * Gathers the account names from the queues and the recent servers into one set, so that an
 * account named by several of them appears once.
 */
#include "mainwindow/AccountsOutsideSites.h"

#include "mainwindow/RecentServers.h"

#include "core/PasswordStore.h"
#include "queue/QueuePersistence.h"
#include "queue/TransferQueue.h"

std::optional<std::set<std::string>> AccountsOutsideSites(const CTransferQueue* queue, const CRecentServers& recent)
{
    if (CQueuePersistence::OtherInstanceRuns())
        return std::nullopt;
    std::set<std::string> accounts = CQueuePersistence::StoredAccounts();
    if (queue != nullptr)
        for (const CQueueItem& item : queue->Items())
            accounts.insert(CPasswordStore::AccountName(item.m_Server));
    const auto addRecent = [&accounts](const CRecentServers& list) {
        for (const CRecentServers::Entry& entry : list.Entries())
            accounts.insert(CPasswordStore::AccountName(entry.server));
    };
    addRecent(recent);
    // Loaded into an object of its own, so the caller's list in memory stays as it is.
    CRecentServers stored;
    stored.Load();
    addRecent(stored);
    return accounts;
}
