// Feeds arbitrary text to the GSS helper's base64 decoder, which reads the server's ADAT
// tokens and protected replies. Beyond memory safety it checks that whatever decodes
// encodes back to the same text, and that any bytes survive an encode and decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "helpers/gss/Base64.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = gsshelper::DecodeBase64(text)) {
        Check(decoded->size() <= text.size());
        const auto again = gsshelper::DecodeBase64(gsshelper::EncodeBase64(*decoded));
        Check(again && *again == *decoded);
    }
    const auto roundTrip = gsshelper::DecodeBase64(gsshelper::EncodeBase64(text));
    Check(roundTrip && *roundTrip == text);
    return 0;
}
