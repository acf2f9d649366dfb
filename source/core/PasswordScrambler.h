#pragma once

#include <string>
#include <string_view>

// Stored passwords (servers, sites, proxy and FTP-proxy passwords) are kept from being
// readable at a glance: each byte is XORed with a repeating key and written as three
// decimal digits. This is obfuscation, not encryption; the files that hold the result are
// written with mode 0600 by the stores that own them.
//
// The key is a setting of the program. Its default is the built-in key below, so every
// file written with the default stays readable; the settings store feeds a configured key
// with SetPasswordScrambleKey at start-up.

// The built-in key: 45 upper-case letters and digits.
inline constexpr std::string_view kDefaultPasswordScrambleKey = "HEXHOR0QGPTZO8YHQM0V23KE56G4W7BPR909IPUVN74V7";

// Replaces the process-wide key. An empty key is refused (false, no change). Safe to call
// from any thread; passwords scrambled while it changes use either key.
bool SetPasswordScrambleKey(std::string_view key);

// The key now in use (the built-in one until SetPasswordScrambleKey succeeds).
std::string GetPasswordScrambleKey();

// The stored form of a password: three decimal digits per password byte; "" for "".
std::string ScramblePassword(std::string_view password);

// The password of a stored form; "" when a complete group of three holds a non-digit.
// One or two characters after the last complete group are ignored.
std::string DescramblePassword(std::string_view stored);

// The same with a key of the caller's, for stored forms written with another key.
std::string ScramblePasswordWithKey(std::string_view password, std::string_view key);
std::string DescramblePasswordWithKey(std::string_view stored, std::string_view key);
