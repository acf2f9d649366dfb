#pragma once

#include "engine/listing/ListingCacheParentLink.h"
#include "core/DirectoryListing.h"
#include "platform/Time.h"

#include <list>
#include <memory>

// One cached folder, keyed by the server and path of its listing. The listing is shared
// with the callers that looked it up and never changed while they hold it: a change
// replaces it (or changes it in place when nobody else holds it).
class CListingCacheEntry {
public:
    std::shared_ptr<CDirectoryListing> m_Listing;
    platform::CTime m_CreationTime; // stored or last refreshed
    std::list<CListingCacheParentLink> m_ParentLinks; // newest first
};
