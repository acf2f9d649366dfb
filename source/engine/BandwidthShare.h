#pragma once

#include "core/SettingsStore.h"

#include <cstdint>
#include <ctime>
#include <functional>

class CEngineLog;

// Bandwidth sharing between every connection of the process.
//
// HIERARCHY. There is one pool per direction (0 download, 1 upload) for the whole
// process, whatever the number of engines. A connection that moves file data in a
// direction holds one record in that direction's list: its allowance, the bytes it may
// still move in the current second. The record appears at the connection's first
// question and lives until RemoveFromTransferLists. One process-wide mutex guards both
// directions: the lists, the second of the last recomputation and the limit in force.
//
// MEASURING. Time is counted in whole seconds of a monotonic clock, so a change of the
// wall clock neither freezes nor floods a transfer. Before each block the mover asks
// GetAbleToTransferSize how much it may move; after the block it reports the bytes it
// really moved with SpendTransferred, which lowers its allowance (never below 0).
//
// CONSTRAINING. The first question of a new second recomputes the whole direction: the
// limit in force (constant, from the first active rule, or none) is divided evenly among
// the records, and what the connections that left bytes over did not use in the past
// second is handed, in equal parts, to those that used all of theirs. What no record
// holds stays in the direction's pool for the rest of that second: the allowance a
// connection leaves unused when it goes returns there, and a connection that joins within
// the second gets its even share only as far as the pool still holds it (else it waits
// for the next second). So many short transfers that start and end within one second
// together keep to the limit as one long transfer does. A connection whose
// allowance is spent sleeps in 100 ms steps, with the mutex released, until the second
// changes (or until another connection has begun the new second for everyone). From the
// second step on, a waiting engine message (a cancel, say) ends the wait with 0 so that
// the protocol thread can handle it.
//
// LOCK ORDER. The bandwidth mutex may be held while CSettingsStore::m_Lock is taken to
// read the options and the rule in force (the store reads its lists only under its own
// lock, so a reload of the rules never races a recomputation); the settings store never
// takes the bandwidth mutex.
inline constexpr int SPEEDLIMIT_NONE = 0;
inline constexpr int SPEEDLIMIT_CONSTANT = 1;
inline constexpr int SPEEDLIMIT_RULES = 2;

// No limit, in bytes per second.
inline constexpr std::int64_t kNoSpeedLimit = 1'000'000'000'000LL;

// Bytes granted for a buffer size of 0.
inline constexpr std::int64_t kDefaultTransferBlock = 16384;

class CBandwidthShare {
public:
    // Identifies a connection in the lists; only compared, never dereferenced.
    using Owner = const void*;

    // The limit of one direction at `now` (calendar time), in bytes per second, from the
    // kind option, the constant value option (kB/s) and a rule list of the caller's.
    static std::int64_t GetSpeedLimitFromOptions(std::time_t now, int kindOption, int valueOption,
                                                 const SpeedLimitRuleList& rules);
    // The limit of direction 0 (download) or 1 (upload) at `now`, from the store's rules.
    static std::int64_t GetSpeedLimit(int direction, std::time_t now);

    // How many bytes `owner` may move now in `direction`: the smaller of its allowance and
    // the buffer size (kDefaultTransferBlock for 0). May sleep while the allowance is spent;
    // `waited` tells whether it did. `messageWaiting` is asked from the second sleep step
    // on; when it says yes the wait ends with 0. `log` receives the debug line of that case.
    static std::int64_t GetAbleToTransferSize(Owner owner, int direction, bool& waited, int bufferSize,
                                              const std::function<bool()>& messageWaiting, CEngineLog* log);

    // Lowers the allowance of `owner` by `bytes`, not below 0. False when the connection
    // has no record in that direction.
    static bool SpendTransferred(Owner owner, int direction, std::int64_t bytes);

    // Removes the records of `owner` from both directions.
    static void RemoveFromTransferLists(Owner owner);

    // The current allowance of `owner`, or -1 without a record; for tests.
    static std::int64_t AllowanceForTesting(Owner owner, int direction);
    // Replaces the clock (whole seconds, monotonic) and the 100 ms sleep; null functions
    // restore the real ones. Also empties both lists.
    static void SetClockForTesting(std::function<std::int64_t()> seconds, std::function<void()> sleepStep);
};
