#pragma once

namespace morovanta {

// The program's identity, as shown to the user. The four numbers are the file version
// (major, minor, third, fourth) that GetVersionString turns into the title text.
inline constexpr const char* kProductName = "Morovanta";
inline constexpr int kVersionMajor = 0;
inline constexpr int kVersionMinor = 1;
inline constexpr int kVersionThird = 0;
inline constexpr int kVersionFourth = 0;

// The plain version number.
inline constexpr const char* kVersionText = "0.1.0";

} // namespace morovanta
