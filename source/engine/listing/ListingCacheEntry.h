#pragma once

#include "engine/listing/ListingCacheParentLink.h"
#include "core/DirectoryListing.h"
#include "platform/Time.h"

#include <cstdint>
#include <list>
#include <memory>

// One cached folder, keyed by the server and path of its listing. The listing is shared
// with the callers that looked it up and never changed while they hold it: a change
// replaces it (or changes it in place when nobody else holds it).
class CListingCacheEntry {
public:
    std::shared_ptr<CDirectoryListing> m_Listing;
    platform::CTime m_CreationTime;                   // stored or last refreshed
    std::list<CListingCacheParentLink> m_ParentLinks; // newest first
    // Grows with every entry added; entries never move in the list, so a larger number
    // is nearer the front, and candidates found through an index are put in list order
    // without walking the list.
    std::uint64_t m_nOrder = 0;
};
