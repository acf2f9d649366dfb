#pragma once

#include <compare>
#include <cstdint>
#include <ctime>

namespace platform {

// A calendar time in whole seconds since the epoch, as the engine's records keep it
// (entry times of listings, creation times of cached folders). Differences and offsets
// are plain second counts.
class CTime {
public:
    CTime() = default;
    explicit CTime(std::time_t seconds) : m_Time(seconds) {}

    static CTime GetCurrentTime();

    std::time_t GetTime() const { return m_Time; }

    friend auto operator<=>(const CTime&, const CTime&) = default;
    friend bool operator==(const CTime&, const CTime&) = default;

    CTime operator+(std::int64_t seconds) const { return CTime(m_Time + static_cast<std::time_t>(seconds)); }
    CTime operator-(std::int64_t seconds) const { return CTime(m_Time - static_cast<std::time_t>(seconds)); }
    std::int64_t operator-(const CTime& earlier) const
    {
        return static_cast<std::int64_t>(m_Time) - static_cast<std::int64_t>(earlier.m_Time);
    }

private:
    std::time_t m_Time = 0;
};

} // namespace platform
