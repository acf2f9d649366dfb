#pragma once

#include <QColor>
#include <QString>

#include <string>

// The pieces of the message log's rich text: the document header shared by the log window's
// line format and the log file, the colour and prefix of each line type, and the escaping that
// keeps a message's text from being read as formatting.
namespace rtflog {

inline constexpr int kIndent = 1100;         // hanging indent of a line, in twips
inline constexpr int kIndentWithTime = 1600; // the same while lines carry a time stamp
inline constexpr int kColourCount = 16;

// "{\rtf1\ansi[\deff0]" + font table + colour table + the paragraph part with the given
// indent and size (half points). The document is left open: every line adds to it.
std::string Header(const QString& face, int halfPoints, int indent, bool defaultFont = true);

// Colour number (1..16, 0 for none) and prefix string id (0 for none) of a LOGTYPE_ value.
int ColourNumber(int logType);
unsigned int PrefixStringId(int logType);
QColor Colour(int colourNumber);

// "[%H:%M:%S] " in local time, or "" when the time cannot be formatted.
std::string TimeStamp();

// The text of a message as RTF text: backslashes and braces escaped, carriage returns
// removed, line feeds as line breaks, tabs as tab words, other control characters dropped and
// every character beyond ASCII as a Unicode word with "?" for readers that lack it. The
// message is read as UTF-8.
std::string Escape(const std::string& text);

// One finished line of the log file: colour, time stamp, prefix, tab, text, paragraph end and
// the closing brace of the document.
std::string FileLine(const std::string& text, int logType, const std::string& timeStamp);

// The face and size (half points) of the application's default font.
QString DefaultFace();
int DefaultHalfPoints();

} // namespace rtflog
