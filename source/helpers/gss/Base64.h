#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 of RFC 4648 for the ADAT tokens and the protected lines.
namespace gsshelper {

std::string EncodeBase64(std::string_view bytes);
// None for text that is not base64 (padding only at the end, no other characters).
std::optional<std::string> DecodeBase64(std::string_view text);

} // namespace gsshelper
