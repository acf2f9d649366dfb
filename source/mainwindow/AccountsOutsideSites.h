#pragma once

#include <optional>
#include <set>
#include <string>

class CRecentServers;
class CTransferQueue;

// The accounts (CPasswordStore::AccountName) that records other than the sites name: the
// stored queue (CQueuePersistence::StoredAccounts), this instance's queue in memory (null
// for none), its recent servers in memory and as stored. Nothing when another instance runs:
// its queue and recent servers in memory are not known here. The site storage removes a
// deleted site's password from the Secret Service only for an account missing from this.
std::optional<std::set<std::string>> AccountsOutsideSites(const CTransferQueue* queue, const CRecentServers& recent);
