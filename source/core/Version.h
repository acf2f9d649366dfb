#pragma once

namespace morovanta {

// The program's own version, as shown to the user.
inline constexpr const char* kVersionText = "0.1.0";

} // namespace morovanta
