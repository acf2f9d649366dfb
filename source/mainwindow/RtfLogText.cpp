/*
 * Builds the RTF of the message log from separate strings and answers which colour and prefix a
 * line type has. A document starts with the header, which leaves its outer group open, and a file
 * line closes that group again, so a further line has to take the place of the last brace to
 * belong to the document. Colour numbers tie the parts together: the header writes the table, file
 * lines refer to it by number, and the same numbers can be turned into Qt colours.
 */
#include "mainwindow/RtfLogText.h"

#include "ResourceText.h"
#include "core/LogLine.h"

#include <QApplication>
#include <QFont>
#include <QScreen>

#include <ctime>

namespace rtflog {

namespace {

struct Rgb {
    int red, green, blue;
};

// The order matters: number n is entry n - 1, so 5, used for errors, is the red {255, 0, 0}.
const Rgb kColours[kColourCount] = {
    {255, 255, 255}, {0, 0, 0},     {0, 0, 128},     {0, 128, 0},     {255, 0, 0},   {128, 0, 0},
    {128, 0, 128},   {128, 128, 0}, {255, 255, 0},   {0, 255, 0},     {0, 128, 128}, {0, 255, 255},
    {0, 0, 255},     {255, 0, 255}, {128, 128, 128}, {192, 192, 192},
};

void AppendEscaped(std::string& out, const QString& text)
{
    // Works on UTF-16 units, and each "continue" goes on to the next one. The space after a word
    // such as "\line " ends that word and is not shown by a reader.
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        switch (unit) {
        case u'\\':
            out += "\\\\";
            continue;
        case u'{':
            out += "\\{";
            continue;
        case u'}':
            out += "\\}";
            continue;
        case u'\r':
            continue;
        case u'\n':
            out += "\\line ";
            continue;
        case u'\t':
            out += "\\tab ";
            continue;
        default:
            break;
        }
        if (unit < 0x20 || unit == 0x7f)
            continue;
        if (unit < 0x80) {
            out += static_cast<char>(unit);
            continue;
        }
        // Signed 16-bit code units, surrogates one by one, as the format writes them.
        out += "\\u" + std::to_string(static_cast<int16_t>(unit)) + "?";
    }
}

} // namespace

std::string Header(const QString& face, int halfPoints, int indent, bool defaultFont)
{
    std::string header = defaultFont ? "{\\rtf1\\ansi\\deff0" : "{\\rtf1\\ansi";
    header += "{\\fonttbl{\\f0\\fnil ";
    AppendEscaped(header, face);
    // The lone semicolon is the empty entry 0, the reader's default colour, which makes the table
    // below count from 1.
    header += ";}}{\\colortbl ;";
    for (const Rgb& colour : kColours)
        header += "\\red" + std::to_string(colour.red) + "\\green" + std::to_string(colour.green) + "\\blue" +
                  std::to_string(colour.blue) + ";";
    const std::string twips = std::to_string(indent);
    header += "}\\uc1\\pard\\fi-" + twips + "\\li" + twips + "\\tx" + twips + "\\f0\\fs" + std::to_string(halfPoints);
    return header;
}

int ColourNumber(int logType)
{
    switch (logType) {
    case LOGTYPE_STATUS:
        return 2;
    case LOGTYPE_ERROR:
        return 5;
    case LOGTYPE_COMMAND:
        return 3;
    case LOGTYPE_RESPONSE:
        return 4;
    case LOGTYPE_TRACE:
        return 11;
    case LOGTYPE_LISTING:
    case LOGTYPE_DEBUG_WARNING:
    case LOGTYPE_DEBUG_INFO:
    case LOGTYPE_DEBUG_VERBOSE:
        return 7;
    default:
        return 0;
    }
}

unsigned int PrefixStringId(int logType)
{
    switch (logType) {
    case LOGTYPE_STATUS:
        return 2016;
    case LOGTYPE_ERROR:
        return 2135;
    case LOGTYPE_COMMAND:
        return 2200;
    case LOGTYPE_RESPONSE:
        return 2300;
    default:
        // Relies on the numeric order of the LOGTYPE_ values: whatever lies from trace to verbose
        // debug shares one prefix.
        return logType >= LOGTYPE_TRACE && logType <= LOGTYPE_DEBUG_VERBOSE ? 2301 : 0;
    }
}

QColor Colour(int colourNumber)
{
    // Numbers outside the table, 0 included, give an invalid QColor.
    if (colourNumber < 1 || colourNumber > kColourCount)
        return {};
    const Rgb& rgb = kColours[colourNumber - 1];
    return QColor(rgb.red, rgb.green, rgb.blue);
}

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32];
    if (::localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "[%H:%M:%S] ", &local) == 0)
        return {};
    return text;
}

std::string Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    AppendEscaped(out, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return out;
}

std::string FileLine(const std::string& text, int logType, const std::string& timeStamp)
{
    std::string line;
    // A type without a colour gets neither time stamp nor prefix: "hi" becomes "\tab hi\par}".
    if (const int colour = ColourNumber(logType); colour != 0) {
        line = "\\cf" + std::to_string(colour) + timeStamp;
        AppendEscaped(line, resources::Text(PrefixStringId(logType)));
    }
    return line + "\\tab " + Escape(text) + "\\par}";
}

QString DefaultFace() { return QApplication::font().family(); }

int DefaultHalfPoints()
{
    const QFont font = QApplication::font();
    int points = font.pointSize();
    // Qt reports -1 points for a font sized in pixels. The size is then converted in whole points:
    // 13 pixels at 96 dpi give 9 points, so 18 is returned.
    if (points <= 0) {
        const QScreen* screen = QApplication::primaryScreen();
        const int dpi = screen != nullptr ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
        points = font.pixelSize() * 72 / (dpi > 0 ? dpi : 96);
    }
    return points * 2;
}

} // namespace rtflog
