/*
 * Turns received bytes into decoded log lines and a queue of raw final reply lines. Feed gathers
 * bytes until a terminator, then EndLine shows the line and decides whether it opens, continues or
 * closes a reply. The partial line and the open reply's end marker survive between Feed calls.
 */
#include "engine/ftp/FtpReplyReader.h"

#include "core/Windows1252.h"
#include "core/Utf8.h"

#include <utility>

std::string DecodeServerLine(std::string_view raw, bool utf8, bool forced, bool& fellBack)
{
    fellBack = false;
    if (utf8) {
        if (IsValidUtf8(raw))
            return std::string(raw);
        fellBack = !forced;
    }
    return Windows1252ToUtf8(raw);
}

void CFtpReplyReader::Feed(std::string_view bytes, bool utf8, bool forced, Events& events)
{
    for (const char byte : bytes) {
        if (byte == '\r' || byte == '\n' || byte == '\0') {
            EndLine(utf8, forced, events);
        } else if (m_Line.size() < kMaxLineLength) {
            m_Line += byte;
        } else {
            m_bLineCut = true;
        }
    }
}

const std::string& CFtpReplyReader::FrontReply() const
{
    static const std::string none;
    // The reference points into the queue, so it dies with PopReply or Clear; copy the line before
    // popping.
    return m_Replies.empty() ? none : m_Replies.front();
}

const std::string& CFtpReplyReader::ReplyAt(std::size_t index) const
{
    static const std::string none;
    return index < m_Replies.size() ? m_Replies[index] : none;
}

void CFtpReplyReader::PopReply()
{
    if (!m_Replies.empty())
        m_Replies.pop_front();
}

void CFtpReplyReader::Clear()
{
    m_Replies.clear();
    m_Line.clear();
    m_bLineCut = false;
    m_bFallbackTold = false;
    m_MultiLineEnd.clear();
}

void CFtpReplyReader::EndLine(bool utf8, bool forced, Events& events)
{
    // The LF of a CR LF pair arrives here with nothing collected.
    if (m_Line.empty())
        return;
    std::string line;
    line.swap(m_Line);
    if (std::exchange(m_bLineCut, false))
        events.OnLineCut();

    bool fellBack = false;
    const std::string text = DecodeServerLine(line, utf8, forced, fellBack);
    if (fellBack && !std::exchange(m_bFallbackTold, true))
        events.OnUtf8Fallback();
    events.OnResponseLine(text);

    if (line.size() < 4)
        return;
    if (!m_MultiLineEnd.empty()) {
        // Compared on the raw bytes: after "220-Hi" the marker is "220 ", so "220-more" and "221
        // x" stay inner lines and "220 End" closes.
        if (line.compare(0, 4, m_MultiLineEnd) != 0) {
            events.OnInnerLine(text);
            return;
        }
        m_MultiLineEnd.clear();
    } else if (line[3] == '-') {
        m_MultiLineEnd = line.substr(0, 3) + ' ';
        return;
    }
    // Queued before the event, so a handler already finds the reply.
    m_Replies.push_back(std::move(line));
    events.OnReplyComplete();
}
