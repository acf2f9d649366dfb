#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// User-visible texts by number. Language modules may later replace entries; the numbers
// stay the program's own, since logs, stored files and tests refer to them.
namespace resources {

// The text of string `id`, or an empty string when the table has no such entry.
std::string LoadString(unsigned int id);

// True when the table holds string `id`.
bool HasString(unsigned int id);

// Texts of a language module that replace the table's own by number, for every later
// LoadString on any thread; an empty map goes back to the table's texts.
void ReplaceStrings(std::unordered_map<unsigned int, std::string> texts);

// Every number the table holds, in the table's order.
std::vector<unsigned int> StringIds();

// Menu texts live above the table's own numbers: kMenuTextBase + a command id is the text
// of that command's menu item or button, kMenuTextBase + a menu's number (below 0x100) the
// title of that menu. The program's own English menu texts stand beside the menus; a
// language module replaces them by these numbers.
inline constexpr unsigned int kMenuTextBase = 0x10000;

// Names of the texts the program's code shows; the numbers are the table's.
namespace text {
inline constexpr unsigned int kConnected = 2000;
inline constexpr unsigned int kConnectedWaitingForWelcome = 2001; // %s: the host
inline constexpr unsigned int kConnectedNegotiatingSsl = 2003;    // %s: the host
inline constexpr unsigned int kConnecting = 2004;                 // %s: the host
inline constexpr unsigned int kListingSuccessful = 2005;
inline constexpr unsigned int kDisconnected = 2006;
inline constexpr unsigned int kStartingDownload = 2008; // %s: the remote file
inline constexpr unsigned int kDownloadSuccessful = 2009;
inline constexpr unsigned int kTryingFtpProxy = 2011; // %s: the host
inline constexpr unsigned int kRetrievingListing = 2018;
inline constexpr unsigned int kSslEstablished = 2019;
inline constexpr unsigned int kStartingUpload = 2021; // %s: the local file
inline constexpr unsigned int kUploadSuccessful = 2022;
inline constexpr unsigned int kTransferConnectionTag = 2023; // %d: the slot, from 1
inline constexpr unsigned int kUnableToConnect = 2100;
inline constexpr unsigned int kNoSocketInPortRange = 2101;
inline constexpr unsigned int kCannotCreateOutputFile = 2102;
inline constexpr unsigned int kCannotEstablishSsl = 2103;
inline constexpr unsigned int kListingFailed = 2105;
inline constexpr unsigned int kCannotInitializeSsl = 2108;
inline constexpr unsigned int kCannotLoadSsl = 2109;
inline constexpr unsigned int kCannotOpenLogFile = 2111; // %s: the file
inline constexpr unsigned int kCannotResolveHost = 2114;
inline constexpr unsigned int kResumeUnsupportedOverwriting = 2115;
inline constexpr unsigned int kResumeUnsupportedSameSize = 2116;
inline constexpr unsigned int kUnableToSendCommand = 2117;
inline constexpr unsigned int kPeerCertificateRejected = 2119;
inline constexpr unsigned int kDownloadAborted = 2121;
inline constexpr unsigned int kDownloadFailed = 2122;
inline constexpr unsigned int kEnterAString = 2123;
inline constexpr unsigned int kCannotOpenLocalFile = 2125; // %s: the local file
inline constexpr unsigned int kInterruptedByUser = 2128;
inline constexpr unsigned int kLanguageModuleMissing = 2130; // %s: the language
inline constexpr unsigned int kLanguageModuleTooOld = 2131;
inline constexpr unsigned int kEnterDifferentFilename = 2132;
inline constexpr unsigned int kCannotParseSettingsFile = 2142;
inline constexpr unsigned int kCannotInitializeSftpChannel = 2143;
inline constexpr unsigned int kCannotStartSftpHelper = 2144;
inline constexpr unsigned int kSftpHelperClosed = 2145;
inline constexpr unsigned int kInvalidSftpChannelData = 2146;
inline constexpr unsigned int kSftpHelperNotResponding = 2147;
inline constexpr unsigned int kTimeoutDetected = 2153;
inline constexpr unsigned int kUploadAborted = 2154;
inline constexpr unsigned int kUploadFailed = 2155;
inline constexpr unsigned int kCannotSetFilePointer = 2160;
inline constexpr unsigned int kUnknownSslError = 2161;
inline constexpr unsigned int kCannotVerifyCertificate = 2162;
inline constexpr unsigned int kBreakCurrentConnection = 2400;
inline constexpr unsigned int kReallyCancelOperation = 2401;
inline constexpr unsigned int kSettingsExported = 2500;
inline constexpr unsigned int kSettingsImportFailed = 2503; // %s: the file
inline constexpr unsigned int kSettingsImported = 2504;
inline constexpr unsigned int kQueueTransferError = 2600; // %d: the retry count
inline constexpr unsigned int kQueueTooManyRetries = 2601;
inline constexpr unsigned int kQueueCriticalError = 2602;
inline constexpr unsigned int kQueueTransferAborted = 2603;
inline constexpr unsigned int kQueuePaused = 2604;
inline constexpr unsigned int kQueueTransferring = 2605;
inline constexpr unsigned int kQueueInternalError = 2606;
inline constexpr unsigned int kQueueRunProgramQuestion = 2607; // %s: the local file
inline constexpr unsigned int kViewEditFileMissing = 2608;
inline constexpr unsigned int kViewEditNoDefaultProgram = 2609;
inline constexpr unsigned int kViewEditCannotStart = 2610;     // %s: the program, %s: the file
inline constexpr unsigned int kViewEditKeptUnsent = 2611;      // %s: the file
inline constexpr unsigned int kViewEditUploadNotQueued = 2612; // %s: the file
inline constexpr unsigned int kFileModified = 2412;            // %s: the file
inline constexpr unsigned int kFileModifiedCaption = 2413;
inline constexpr unsigned int kRemoteNameCharactersNotAllowed = 2124;
inline constexpr unsigned int kReallyDeleteNamed = 2403; // %s: the name
inline constexpr unsigned int kEnterIdentSystem = 2501;
inline constexpr unsigned int kEnterIdentUser = 2502;
inline constexpr unsigned int kKeepAliveBordersReversed = 2505;
inline constexpr unsigned int kKeepAliveUpperOutOfRange = 2506; // %d, %d: the range
inline constexpr unsigned int kKeepAliveLowerOutOfRange = 2507; // %d, %d: the range
inline constexpr unsigned int kPortRangeBordersReversed = 2508;
inline constexpr unsigned int kPortRangeUpperOutOfRange = 2509; // %d, %d: the range
inline constexpr unsigned int kPortRangeLowerOutOfRange = 2510; // %d, %d: the range
inline constexpr unsigned int kRetriesOutOfRange = 2511;        // %d, %d: the range
inline constexpr unsigned int kEnterProxyHost = 2512;
inline constexpr unsigned int kEnterProxyPort = 2513;
inline constexpr unsigned int kRetryDelayOutOfRange = 2514; // %d, %d: the range
inline constexpr unsigned int kTimeoutOutOfRange = 2515;    // %d, %d: the range
inline constexpr unsigned int kSelectNewAttributes = 3026;
inline constexpr unsigned int kEmptyDirectoryListing = 3056;
inline constexpr unsigned int kNewFolderName = 3057;
inline constexpr unsigned int kKilobyteUnit = 3066;
inline constexpr unsigned int kMegabyteUnit = 3067;
inline constexpr unsigned int kEmptyDirectory = 3075;
inline constexpr unsigned int kPathNotFound = 3104;
inline constexpr unsigned int kLocalNameCharactersNotAllowed = 3105;
inline constexpr unsigned int kReallyDeleteSelected = 3107;
inline constexpr unsigned int kRunProgramQuestion = 3108;   // %s: the program
inline constexpr unsigned int kCouldNotDelete = 3109;       // followed by one line per entry
inline constexpr unsigned int kQueueColumnLocalFile = 3110; // and the five columns after it, in order
inline constexpr unsigned int kQueueLockedByAnotherInstance = 3120;
} // namespace text

} // namespace resources
