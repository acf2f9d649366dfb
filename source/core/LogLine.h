#pragma once

#include <memory>
#include <string>

// Types of message-log lines. Types 0 to 4 are always shown; the debug types 5 to 8
// pass an engine log only when type - 5 is below the engine's debug level.
inline constexpr int LOGTYPE_STATUS = 0;
inline constexpr int LOGTYPE_ERROR = 1;
inline constexpr int LOGTYPE_COMMAND = 2;  // sent to the server, passwords masked
inline constexpr int LOGTYPE_RESPONSE = 3; // received from the server
inline constexpr int LOGTYPE_TRACE = 4;
inline constexpr int LOGTYPE_LISTING = 5;       // debug type 1; raw listing lines
inline constexpr int LOGTYPE_DEBUG_WARNING = 6; // debug type 2: oddities
inline constexpr int LOGTYPE_DEBUG_INFO = 7;    // debug type 3: state changes
inline constexpr int LOGTYPE_DEBUG_VERBOSE = 8; // debug type 4: function traces

// One line for the message log, posted to the engine's owner window with
// NOTIFY_LOG_LINE. The receiver frees it when m_bDelete is set (the engine always sets
// it); a line without it stays its sender's.
struct CLogLine {
    std::string m_Text;
    int m_nType = LOGTYPE_STATUS;
    int m_bDelete = 1;
};

// Taking a posted line (TakeNotificationRecord): the line itself when the receiver is
// to free it, else a copy, so that the sender's line is left alone.
inline std::unique_ptr<CLogLine> AdoptPostedRecord(CLogLine* line)
{
    if (line->m_bDelete)
        return std::unique_ptr<CLogLine>(line);
    return std::make_unique<CLogLine>(*line);
}
