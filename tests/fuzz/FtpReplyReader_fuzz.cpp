// Feeds arbitrary server bytes to the reply reader, once whole and once cut into two
// pieces at a point the input chooses, and the same bytes as one line to the reply text
// rules. Beyond memory safety it checks that the framing does not depend on how the
// bytes were cut, that every kept reply is one line of 4 to 2,000 bytes, that every text
// shown is well-formed UTF-8, and that masking hides every byte after "PASS " behind a
// mask of fixed length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ftp/FtpReplyReader.h"
#include "engine/ftp/FtpText.h"
#include "engine/LogMasking.h"
#include "core/Utf8.h"
#include "core/Windows1252.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Recorder : CFtpReplyReader::Events {
    void OnResponseLine(const std::string& text) override { Check(IsValidUtf8(text)); }
    void OnUtf8Fallback() override { ++fallbacks; }
    void OnInnerLine(const std::string& text) override { Check(IsValidUtf8(text)); }
    void OnReplyComplete() override { ++completed; }
    int fallbacks = 0;
    int completed = 0;
};

std::vector<std::string> Read(const std::string& bytes, size_t cut, bool forced, int& completed)
{
    CFtpReplyReader reader;
    Recorder events;
    bool utf8 = true;
    reader.Feed(std::string_view(bytes).substr(0, cut), utf8, forced, events);
    reader.Feed(std::string_view(bytes).substr(cut), utf8, forced, events);
    Check(events.fallbacks <= 1);
    // The reader reports a line that is not UTF-8; whether later names change their
    // encoding is the connection's decision, never the reader's.
    Check(utf8);
    std::vector<std::string> replies;
    while (reader.HasReply()) {
        const std::string& line = reader.FrontReply();
        Check(line.size() >= 4 && line.size() <= CFtpReplyReader::kMaxLineLength);
        Check(IsSingleCommandLine(line));
        replies.push_back(line);
        reader.PopReply();
    }
    completed = events.completed;
    Check(static_cast<size_t>(completed) == replies.size());
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool forced = (data[0] & 0x80) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);

    int wholeCount = 0;
    int cutCount = 0;
    Check(Read(bytes, bytes.size(), forced, wholeCount) == Read(bytes, cut, forced, cutCount));
    Check(wholeCount == cutCount);

    std::string folder;
    ExtractWorkingDir(bytes, folder);
    Check(folder.size() <= bytes.size());
    ClassifyFeatLine(bytes);
    IsEmptyListingText(bytes);

    const std::string masked = MaskSecretsForLog(bytes);
    if (bytes.rfind("PASS ", 0) == 0)
        Check(masked == (bytes.size() > 5 ? "PASS ****" : "PASS "));

    const std::string text = Windows1252ToUtf8(bytes);
    Check(IsValidUtf8(text));
    Check(Utf8ToWindows1252(text) == bytes);
    return 0;
}
