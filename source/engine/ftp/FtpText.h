#pragma once

#include <string>
#include <string_view>

// Text rules of the FTP command channel that need no connection.

// True when the text can go out as one command line: it holds no CR, LF or NUL, any of
// which would end the line early and let the rest be read as a second command.
bool IsSingleCommandLine(std::string_view text);

// Features of a FEAT reply, one per inner line.
enum class FtpFeature { None, ModeZ, Utf8, Clnt };

// The feature an inner line of a FEAT reply announces (" MODE Z", " UTF8", " CLNT"),
// compared without regard to case.
FtpFeature ClassifyFeatLine(std::string_view line);

// How the folder of a "PWD" or "MKD" reply was found.
enum class WorkingDirText { Quoted, FirstToken, None };

// The folder named by a "257" reply. A quoted folder ends at the first quote that is not
// doubled, and a doubled quote inside it stands for one quote ("/a ""b""" is /a "b").
// Without a complete quoted folder the text after the first blank, up to the next blank,
// is taken; without a blank there is none.
WorkingDirText ExtractWorkingDir(std::string_view reply, std::string& folder);

// True for the replies some servers give instead of an empty listing.
bool IsEmptyListingText(std::string_view reply);
