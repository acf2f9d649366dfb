#pragma once

#include "engine/listing/ListingCacheParentLink.h"
#include "core/DirectoryListing.h"
#include "platform/Time.h"

#include <list>

// One cached folder, keyed by the server and path of its listing.
class CListingCacheEntry {
public:
    CDirectoryListing m_Listing;
    platform::CTime m_CreationTime; // stored or last refreshed
    std::list<CListingCacheParentLink> m_ParentLinks; // newest first
};
