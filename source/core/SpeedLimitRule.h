#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

// One entry of a time-dependent speed limit: a rate in kB/s that applies on one date or
// on chosen weekdays, optionally only from and/or until a time of day.
//
// Stored text: "S<speed>;" then, when set, "D<days 1-7>;", "Fhhmmss;", "Thhmmss;" and
// "Addmmyyyy;" (1 is Monday, 7 Sunday). Times read from it fall on 1 January 2001 and
// dates at midnight, in local time; only their time or date fields are ever used.
class CSpeedLimitRule {
public:
    CSpeedLimitRule() = default;
    virtual ~CSpeedLimitRule() = default;

    // The rule of a stored text, or null when the text is invalid.
    static std::unique_ptr<CSpeedLimitRule> Parse(std::string_view text);
    std::unique_ptr<CSpeedLimitRule> Clone() const;

    std::string GetText() const;
    // The text shown in the rule lists, in the locale's date, time and weekday forms
    // (the C library's LC_TIME).
    std::string GetDisplayText() const;
    // Whether the rule applies at `now`, judged in local time.
    bool IsActive(std::time_t now) const;

    int m_bUseDate = 0;
    std::time_t m_Date = 0;
    int m_bUseFromTime = 0;
    std::time_t m_FromTime = 0;
    int m_bUseToTime = 0;
    std::time_t m_ToTime = 0;
    int m_nSpeed = 8;
    int m_Days[7] = {0, 0, 0, 0, 0, 0, 0}; // Monday first
};
