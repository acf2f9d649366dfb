#include "engine/BandwidthShare.h"

#include "core/EngineLog.h"
#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>

namespace {

struct BandwidthRecord {
    CBandwidthShare::Owner owner = nullptr;
    std::int64_t allowance = 0;
    bool hadLeftover = false; // only during a recomputation
};

struct DirectionState {
    std::list<BandwidthRecord> records;
    std::int64_t lastSecond = 0;
    std::int64_t limit = 0;
    // The bytes of the second of the last recomputation that no record holds: what was
    // not shared out, and what the connections that left gave back.
    std::int64_t pool = 0;
    bool poolKnown = false; // false until the first recomputation
};

std::int64_t SteadySeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepOneStep() { platform::Sleep(100); }

struct SharedState {
    std::mutex lock;
    DirectionState directions[2];
    std::function<std::int64_t()> clock = SteadySeconds;
    std::function<void()> sleepStep = SleepOneStep;

    SharedState()
    {
        // The second of the last recomputation starts as the program's start.
        const std::int64_t start = clock();
        directions[0].lastSecond = start;
        directions[1].lastSecond = start;
    }
};

SharedState& Shared()
{
    static SharedState state;
    return state;
}

BandwidthRecord* FindRecord(DirectionState& state, CBandwidthShare::Owner owner)
{
    for (BandwidthRecord& record : state.records) {
        if (record.owner == owner)
            return &record;
    }
    return nullptr;
}

bool ValidDirection(int direction) { return direction == 0 || direction == 1; }

// Divides the limit in force evenly and hands the past second's leftovers to the
// connections that used up theirs.
void Recompute(DirectionState& state, int direction)
{
    state.limit = CBandwidthShare::GetSpeedLimit(direction, std::time(nullptr));
    const std::int64_t count = static_cast<std::int64_t>(state.records.size());
    const std::int64_t share = state.limit / count;
    std::int64_t leftover = 0;
    std::int64_t needy = 0;
    for (BandwidthRecord& record : state.records) {
        if (record.allowance > 0) {
            record.hadLeftover = true;
            leftover += record.allowance;
        } else {
            ++needy;
        }
        record.allowance = share;
    }
    if (leftover > 0 && needy > 0) {
        const std::int64_t extra = leftover / needy;
        for (BandwidthRecord& record : state.records) {
            if (!record.hadLeftover)
                record.allowance += extra;
        }
    }
    std::int64_t allocated = 0;
    for (BandwidthRecord& record : state.records) {
        record.hadLeftover = false;
        allocated += record.allowance;
    }
    state.pool = std::max<std::int64_t>(0, state.limit - allocated);
    state.poolKnown = true;
}

// The allowance of a connection that joins the direction: within the second that has
// been shared out already it gets at most what the pool still holds, so that transfers
// which start and end within one second together keep to the limit.
std::int64_t JoiningAllowance(SharedState& shared, DirectionState& state, int direction)
{
    const std::int64_t limit = CBandwidthShare::GetSpeedLimit(direction, std::time(nullptr));
    const std::int64_t share = limit / (static_cast<std::int64_t>(state.records.size()) + 1);
    if (shared.clock() != state.lastSecond)
        return share; // the first question of a new second shares out everything again
    if (!state.poolKnown) {
        state.pool = limit;
        state.poolKnown = true;
    }
    const std::int64_t allowance = std::min(share, state.pool);
    state.pool -= allowance;
    return allowance;
}

// The per-second sharing; called with the lock held through `guard`, which it releases
// while it sleeps. Returns the connection's allowance, 0 when the wait was broken off.
std::int64_t ShareBandwidth(std::unique_lock<std::mutex>& guard, SharedState& shared, bool& waited,
                            DirectionState& state, BandwidthRecord* record, int direction,
                            const std::function<bool()>& messageWaiting, CEngineLog* log)
{
    waited = false;
    const CBandwidthShare::Owner owner = record->owner;
    std::int64_t now = shared.clock();
    if (now == state.lastSecond) {
        while (record->allowance == 0) {
            if (waited && messageWaiting && messageWaiting()) {
                if (log)
                    log->LogMessageAt(__FILE__, __LINE__, LOGTYPE_DEBUG_INFO,
                                      "Message waiting in queue, resuming later");
                return 0;
            }
            guard.unlock();
            shared.sleepStep();
            guard.lock();
            now = shared.clock();
            waited = true;
            record = FindRecord(state, owner);
            if (!record)
                return 0;
            if (now != state.lastSecond) {
                Recompute(state, direction);
                break;
            }
        }
    } else {
        Recompute(state, direction);
    }
    // A recomputation by another connection may have run while this one slept; the
    // second only moves forward.
    if (now > state.lastSecond)
        state.lastSecond = now;
    return record->allowance;
}

} // namespace

namespace {

// The limit of a direction's options, with `activeRuleSpeed` asked for the speed of the
// rule in force (kB/s, 0 for none) only when the kind is rules.
template <typename ActiveRuleSpeed>
std::int64_t LimitFromOptions(int kindOption, int valueOption, ActiveRuleSpeed activeRuleSpeed)
{
    const int kind = CSettingsStore::GetNumber(kindOption);
    if (kind == SPEEDLIMIT_CONSTANT)
        return static_cast<std::int64_t>(CSettingsStore::GetNumber(valueOption)) * 1024;
    if (kind == SPEEDLIMIT_RULES) {
        const int speed = activeRuleSpeed();
        if (speed != 0)
            return static_cast<std::int64_t>(speed) * 1024;
    }
    return kNoSpeedLimit;
}

} // namespace

std::int64_t CBandwidthShare::GetSpeedLimitFromOptions(std::time_t now, int kindOption, int valueOption,
                                                       const SpeedLimitRuleList& rules)
{
    return LimitFromOptions(kindOption, valueOption, [&] { return CSettingsStore::FirstActiveRuleSpeed(rules, now); });
}

std::int64_t CBandwidthShare::GetSpeedLimit(int direction, std::time_t now)
{
    const bool download = direction == 0;
    const int list = download ? SPEEDLIMIT_DOWNLOAD_RULES : SPEEDLIMIT_UPLOAD_RULES;
    return LimitFromOptions(download ? OPTION_SPEEDLIMITDOWNLOADTYPE : OPTION_SPEEDLIMITUPLOADTYPE,
                            download ? OPTION_SPEEDLIMITDOWNLOADVALUE : OPTION_SPEEDLIMITUPLOADVALUE,
                            [&] { return CSettingsStore::ActiveSpeedLimitRuleSpeed(list, now); });
}

std::int64_t CBandwidthShare::GetAbleToTransferSize(Owner owner, int direction, bool& waited, int bufferSize,
                                                    const std::function<bool()>& messageWaiting, CEngineLog* log)
{
    waited = false;
    const std::int64_t block = bufferSize > 0 ? bufferSize : kDefaultTransferBlock;
    if (!ValidDirection(direction))
        return 0;
    SharedState& shared = Shared();
    std::unique_lock<std::mutex> guard(shared.lock);
    DirectionState& state = shared.directions[direction];
    BandwidthRecord* record = FindRecord(state, owner);
    if (!record) {
        state.records.push_back({owner, JoiningAllowance(shared, state, direction), false});
        record = &state.records.back();
    }
    const std::int64_t allowance = ShareBandwidth(guard, shared, waited, state, record, direction, messageWaiting, log);
    return allowance < block ? allowance : block;
}

bool CBandwidthShare::SpendTransferred(Owner owner, int direction, std::int64_t bytes)
{
    if (!ValidDirection(direction))
        return false;
    SharedState& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    BandwidthRecord* record = FindRecord(shared.directions[direction], owner);
    if (!record)
        return false;
    record->allowance = bytes >= record->allowance ? 0 : record->allowance - bytes;
    return true;
}

void CBandwidthShare::RemoveFromTransferLists(Owner owner)
{
    SharedState& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    for (DirectionState& state : shared.directions) {
        if (const BandwidthRecord* record = FindRecord(state, owner))
            state.pool += record->allowance; // what it did not use stays in the second's pool
        state.records.remove_if([owner](const BandwidthRecord& record) { return record.owner == owner; });
    }
}

std::int64_t CBandwidthShare::AllowanceForTesting(Owner owner, int direction)
{
    if (!ValidDirection(direction))
        return -1;
    SharedState& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    const BandwidthRecord* record = FindRecord(shared.directions[direction], owner);
    return record ? record->allowance : -1;
}

void CBandwidthShare::SetClockForTesting(std::function<std::int64_t()> seconds, std::function<void()> sleepStep)
{
    SharedState& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.clock = seconds ? std::move(seconds) : std::function<std::int64_t()>(SteadySeconds);
    shared.sleepStep = sleepStep ? std::move(sleepStep) : std::function<void()>(SleepOneStep);
    for (DirectionState& state : shared.directions) {
        state.records.clear();
        state.lastSecond = shared.clock();
        state.limit = 0;
        state.pool = 0;
        state.poolKnown = false;
    }
}
