#pragma once

#include <cstdint>
#include <string>

#include "platform/Time.h"

// Texts of the FTP transfer exchange: the replies to SIZE, MDTM, PASV, EPSV and APPE, and
// the addresses of PORT and EPRT. Server text is hostile input: every number is checked
// for its range before it is used.
namespace ftptransfer {

// "213 <size>": the decimal size after the four characters "213 ". False for another
// reply, no digits, or a number beyond 64 bits.
bool ParseSizeReply(const std::string& line, std::int64_t& size);

// "213 YYYYMMDDHHMM[SS...]": the modification time, which RFC 3659 gives in UTC, to the
// minute (seconds and fractions are ignored). A reply with only a year, or only a year
// and a month, gives none; hour and minute default to 0 when the text ends after the
// day. False for another reply, non-digits in a field read, or no such date.
bool ParseMdtmReply(const std::string& line, platform::CTime& time);

// A PASV reply "227 ... (h1,h2,h3,h4,p1,p2)": the host as dotted text and the port.
// False (a refusal) without both parentheses, with fewer than 11 characters between
// them, without exactly six numbers, a number above 255, or port 0.
bool ParsePasvReply(const std::string& line, std::string& host, int& port);

enum class EpsvResult { Ok, Refused, BadPort };
// An EPSV reply "229 ... (|||port|)": the port. Refused without both parentheses or
// with fewer than four characters between them; BadPort when the port is no number from
// 1 to 65535.
EpsvResult ParseEpsvReply(const std::string& line, int& port);

// The PORT argument "h1,h2,h3,h4,p1,p2" for a dotted IPv4 address; "" when `address` is
// none.
std::string FormatPortArgument(const std::string& address, int port);
// The EPRT argument "|2|<address>|<port>|", the address written in full: eight groups
// of four hexadecimal digits. "" when `address` is no IPv6 address.
std::string FormatEprtArgument(const std::string& address, int port);

// The offset in a class-1 reply to APPE ("... restarting at offset 1234"): true when the
// lower-cased line holds the phrase followed by nothing but digits, or, without the
// phrase, when the whole line is digits.
bool ParseAppeOffset(const std::string& line, std::int64_t& offset);

} // namespace ftptransfer
