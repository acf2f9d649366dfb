#pragma once

#include "core/RemotePath.h"

#include <string>

// One way in which a cached folder was reached: entered from m_Path by the name
// m_SubDir, or ".." when it was reached as the parent of m_Path.
class CListingCacheParentLink {
public:
    CRemotePath m_Path;
    std::string m_SubDir;
};
