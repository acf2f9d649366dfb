#pragma once

// List request flags of the engine's interface (the m_nParam of a list command).
inline constexpr int LIST_USE_CACHE = 1;  // answer from the listing cache when it has the folder
inline constexpr int LIST_CACHE_ONLY = 2; // answer only from the cache; implies LIST_USE_CACHE
inline constexpr int LIST_REFRESH = 4;    // read the folder from the server even when cached
inline constexpr int LIST_NO_UNSURE = 8;  // refuse a cached listing that fails the unsure test
