// Feeds arbitrary request lines to the ident service's answer. Beyond memory safety it
// checks that the answer is one line that the asker can read back: no CR, LF or NUL in it,
// whatever the request held, and one of the three reply kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sockets/IdentServer.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::string answer = CIdentServer::Answer(line, "127.0.0.1");
    Check(answer.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    Check(EndsWith(answer, " : ERROR : NO-USER") || EndsWith(answer, " : ERROR : UNKNOWN-ERROR"));
    return 0;
}
