#pragma once

// The date and time a server listed for one item of a folder. The numbers mean
// something only while the matching flag is set; there are no seconds.
class CEntryDate {
public:
    CEntryDate() = default;

    int m_nYear = 0;         // four digits for most formats; two-digit years stay as written
    int m_nMonth = 0;        // 1..12
    int m_nDay = 0;          // 1..31
    int m_nHour = 0;         // 0..23 (a few formats allow 24)
    int m_nMinute = 0;       // 0..59
    bool m_bHasTime = false; // hour and minute are known
    bool m_bHasDate = false; // year, month and day are known
};
