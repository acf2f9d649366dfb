#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

// The text of one server line: the line as it is while UTF-8 is on and the line is
// well-formed UTF-8, otherwise the line read in the local code page. A line that is not
// UTF-8 while UTF-8 is on sets `fellBack` (unless UTF-8 is `forced`); what follows from
// it is the caller's to decide (a reply may echo a name in another code page, which says
// nothing about how a server that announced UTF8 reads later names). No line is ever
// lost to its decoding.
std::string DecodeServerLine(std::string_view raw, bool utf8, bool forced, bool& fellBack);

// Cuts the byte stream of an FTP control connection into replies.
//
// LINES. CR, LF and NUL end a line; empty lines are ignored. A line keeps at most
// kMaxLineLength bytes, the rest of a longer line is dropped (and OnLineCut says so), so
// a server cannot grow a line without bound. A line may arrive in any number of pieces, and one piece may hold
// several lines and several replies.
//
// REPLIES. A line of at least four bytes whose fourth byte is '-' opens a multi-line
// reply of its code; the reply is closed by the first line that begins with the same
// three bytes and a blank. The lines in between (inner lines, even those that look like
// another code or like "220-more") are handed to OnInnerLine and not kept, and so is
// the opening line. Any other line of four bytes or more is a single-line reply. A
// complete reply keeps exactly one line, the single line or the closing one, in arrival
// order, and is announced with one OnReplyComplete. Lines of three bytes or fewer are
// logged and dropped.
//
// Every line that ends is shown through OnResponseLine, decoded as DecodeServerLine
// says; the kept lines stay as they were received, and are decoded when read.
class CFtpReplyReader {
public:
    static constexpr std::size_t kMaxLineLength = 2000;

    class Events {
    public:
        virtual ~Events() = default;
        // A line that ended, decoded for the log.
        virtual void OnResponseLine(const std::string& text) = 0;
        // The line just shown was not UTF-8 while UTF-8 was on (said once until Clear).
        virtual void OnUtf8Fallback() = 0;
        // An inner line of an open multi-line reply, decoded.
        virtual void OnInnerLine(const std::string& text) = 0;
        // One more complete reply waits at the back of the replies.
        virtual void OnReplyComplete() = 0;
        // The line that just ended was longer than kMaxLineLength; its rest was dropped.
        virtual void OnLineCut() {}
    };

    // Takes received bytes in order.
    void Feed(std::string_view bytes, bool utf8, bool forced, Events& events);

    bool HasReply() const { return !m_Replies.empty(); }
    std::size_t ReplyCount() const { return m_Replies.size(); }
    // The oldest complete reply line not yet removed, as received; empty when none.
    const std::string& FrontReply() const;
    // The complete reply line at `index` from the oldest (0), as received; empty when none.
    const std::string& ReplyAt(std::size_t index) const;
    void PopReply();

    bool IsMultiLineOpen() const { return !m_MultiLineEnd.empty(); }
    // Forgets an open multi-line reply (a new connection begins).
    void CloseMultiLine() { m_MultiLineEnd.clear(); }
    // Forgets everything: replies, the line being read and an open multi-line reply.
    void Clear();

private:
    void EndLine(bool utf8, bool forced, Events& events);

    std::deque<std::string> m_Replies;
    std::string m_Line;      // the line being read
    bool m_bLineCut = false; // the line being read has lost bytes beyond kMaxLineLength
    bool m_bFallbackTold = false;
    std::string m_MultiLineEnd; // code and blank that close the open reply; empty when none
};
