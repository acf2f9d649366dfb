#pragma once

#include <atomic>
#include <string>

#include "core/LogFormat.h"
#include "core/LogLine.h"
#include "platform/Types.h"

// The base of every engine object that writes to the message log.
//
// ROOT AND ATTACHED LOGS. An engine has one root log, its protocol thread object, which
// knows the owner window, the owner's reply message and the engine's debug level. Every
// other log of the engine is attached straight to that root (SetParent follows the
// given log up to its root), so a line passes through at most one parent. A log that is
// neither root nor attached sends nothing. A root outlives the logs attached to it.
//
// POSTING. A line leaves as a heap CLogLine posted to the owner window with
// NOTIFY_LOG_LINE; logging never waits for the window and works from any thread. The
// receiver frees the record; when the post fails (the window is gone) the sender frees
// it at once.
//
// FILTER. Types 0 to 4 are always sent. A debug type 5 to 8 is sent only when type - 5
// is below the root's debug level (0 sends none, 4 all). LogMessage and LogMessageId
// test the type before formatting, so debug calls cost nothing at level 0.
//
// TEXT FROM OUTSIDE. Formats are literals checked at compile time (LogFormat.h). Text
// from a server, a file name or a user goes in as a "%s" argument or through
// SendLogMessage, and the line reads exactly as that text.
class CEngineLog {
public:
    CEngineLog() = default;
    virtual ~CEngineLog() = default;

    CEngineLog(const CEngineLog&) = delete;
    CEngineLog& operator=(const CEngineLog&) = delete;

    // Makes this log a root posting to `window` on `message`; false (no change) for no window.
    bool SetTarget(platform::HWND window, platform::UINT message);

    // Attaches this log to the root of `log`; false (no change) for no log, or when that
    // root is this log itself.
    bool SetParent(CEngineLog* log);

    // Sets the root's debug level; false for an attached log or a level outside 0..4.
    // May be called from another thread than the one logging.
    bool SetDebugLevel(int level);

    // The root's level: the own one in a root, the parent's in an attached log.
    int GetDebugLevel() const;

    // Formats the line printf style and sends it. True when a line was posted.
    template <class... Args>
    bool LogMessage(int type, LogFormat<Args...> format, const Args&... args)
    {
        if (IsFilteredOut(type))
            return false;
        return SendLogMessage(type, FormatLogText(format.c_str(), LogArgValue(args)...));
    }

    // The same with the format taken from the string table. A table text whose
    // conversions do not match the arguments is sent as it stands.
    template <class... Args>
    bool LogMessageId(int type, unsigned int stringId, const Args&... args)
    {
        if (IsFilteredOut(type))
            return false;
        const std::string format = LoadFormat(stringId);
        if (!LogFormatMatches(format, {KindOfLogArg<Args>()...}))
            return SendLogMessage(type, format);
        return SendLogMessage(type, FormatLogText(format.c_str(), LogArgValue(args)...));
    }

    // A debug line naming its source: "file(line): text   caller=0x%08x" with the
    // source file's name without its folder and the low 32 bits of this log's address.
    // Formats before filtering, as the filter is applied by SendLogMessage.
    template <class... Args>
    bool LogMessageAt(const char* sourceFile, int line, int type, LogFormat<Args...> format, const Args&... args)
    {
        return SendLogMessage(type, SourceLine(sourceFile, line, FormatLogText(format.c_str(), LogArgValue(args)...)));
    }

    // Sends `text` exactly as it is, after the type filter. True when a line was posted.
    bool SendLogMessage(int type, const std::string& text);

private:
    bool IsFilteredOut(int type) const;
    static std::string LoadFormat(unsigned int stringId);
    std::string SourceLine(const char* sourceFile, int line, const std::string& text) const;

    std::atomic<int> m_nDebugLevel{0};
    CEngineLog* m_pParent = nullptr;
    platform::UINT m_nTargetMessage = 0;
    platform::HWND m_hTargetWnd = platform::kNoWindow;
};
