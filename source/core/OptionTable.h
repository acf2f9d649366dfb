#pragma once

#include <optional>
#include <string>

// The program's numbered options: id, stored name, type, default and valid values.
// Ids are the same everywhere in the program and in every stored file; the stored name is
// the registry value name and the `name` of the option's Item in the settings file.

// One row of the option table: the option, how it is stored, and what a reader gets.
struct COptionInfo {
    int id;
    char name[32]; // NUL-terminated stored name, compared exactly (case matters)
    int nType;     // OPTION_TYPE_NUMERIC or OPTION_TYPE_STRING
    int defaultNumber;
    bool hasRange; // a stored number outside low..high reads as the default
    int low;
    int high;
    const char* defaultText; // null: no default text
};

inline constexpr int OPTION_TYPE_STRING = 0;
inline constexpr int OPTION_TYPE_NUMERIC = 1;

inline constexpr int OPTION_LOGONTYPE = 1;
inline constexpr int OPTION_PASV = 2;
inline constexpr int OPTION_FWHOST = 3;
inline constexpr int OPTION_FWPORT = 4;
inline constexpr int OPTION_FWUSER = 5;
inline constexpr int OPTION_FWPASS = 6;
inline constexpr int OPTION_TIMEOUTLENGTH = 7;
inline constexpr int OPTION_USEKEEPALIVE = 8;
inline constexpr int OPTION_INTERVALLOW = 9;
inline constexpr int OPTION_INTERVALHIGH = 10;
inline constexpr int OPTION_NUMRETRIES = 11;
inline constexpr int OPTION_RETRYDELAY = 12;
inline constexpr int OPTION_LASTSERVERHOST = 13;
inline constexpr int OPTION_LASTSERVERPORT = 14;
inline constexpr int OPTION_LASTSERVERUSER = 15;
inline constexpr int OPTION_LASTSERVERPASS = 16;
inline constexpr int OPTION_PROXYTYPE = 17;
inline constexpr int OPTION_PROXYHOST = 18;
inline constexpr int OPTION_PROXYPORT = 19;
inline constexpr int OPTION_PROXYUSER = 20;
inline constexpr int OPTION_PROXYPASS = 21;
inline constexpr int OPTION_PROXYUSELOGON = 22;
inline constexpr int OPTION_LASTSERVERPATH = 23;
inline constexpr int OPTION_LASTSERVERFIREWALLBYPASS = 24;
inline constexpr int OPTION_LANGUAGE = 25;
inline constexpr int OPTION_DEFAULTFOLDERTYPE = 26;
inline constexpr int OPTION_DEFAULTFOLDER = 27;
inline constexpr int OPTION_TRANSFERMODE = 28;
inline constexpr int OPTION_ASCIIFILES = 29;
inline constexpr int OPTION_NOVIEWLABELS = 30;
inline constexpr int OPTION_NOTOOLBAR = 31;
inline constexpr int OPTION_NOQUICKCONNBAR = 32;
inline constexpr int OPTION_NOSTATUSBAR = 33;
inline constexpr int OPTION_NOMESSAGELOG = 34;
inline constexpr int OPTION_NOTREEVIEW = 35;
inline constexpr int OPTION_NOQUEUE = 36;
inline constexpr int OPTION_REMEMBERVIEWSETTINGS = 37;
inline constexpr int OPTION_LOCALLISTVIEWSTYLE = 38;
inline constexpr int OPTION_HIDELOCALCOLUMNS = 39;
inline constexpr int OPTION_REMOTELISTVIEWSTYLE = 40;
inline constexpr int OPTION_HIDEREMOTECOLUMNS = 41;
inline constexpr int OPTION_SITEMANAGERONSTARTUP = 42;
inline constexpr int OPTION_USEGSS = 43;
inline constexpr int OPTION_GSSENABLEDSERVERS = 44;
inline constexpr int OPTION_LASTSERVERDONTSAVEPASS = 45;
inline constexpr int OPTION_REMEMBERWINDOWSIZE = 46;
inline constexpr int OPTION_LASTWINDOWSIZE = 47;
inline constexpr int OPTION_DEBUGTRACE = 48;
inline constexpr int OPTION_DEBUGSHOWLISTING = 49;
inline constexpr int OPTION_DEBUGLOGTOFILE = 50;
inline constexpr int OPTION_DEBUGLOGFILE = 51;
inline constexpr int OPTION_LIMITPORTRANGE = 52;
inline constexpr int OPTION_PORTRANGELOW = 53;
inline constexpr int OPTION_PORTRANGEHIGH = 54;
inline constexpr int OPTION_REMEMBERLOCALVIEW = 55;
inline constexpr int OPTION_REMEMBERREMOTEVIEW = 56;
inline constexpr int OPTION_LASTSPLITTERPOS = 57;
inline constexpr int OPTION_USEDIRECTORYCACHE = 58;
inline constexpr int OPTION_MAXDIRCACHETIME = 59;
inline constexpr int OPTION_LASTSERVERTYPE = 60;
inline constexpr int OPTION_MINIMIZETOTRAY = 61;
inline constexpr int OPTION_SHOWREMOTETREEVIEW = 62;
inline constexpr int OPTION_REMEMBERLOCALCOLUMNWIDTHS = 63;
inline constexpr int OPTION_REMEMBERREMOTECOLUMNWIDTHS = 64;
inline constexpr int OPTION_LOCALCOLUMNWIDTHS = 65;
inline constexpr int OPTION_REMOTECOLUMNWIDTHS = 66;
inline constexpr int OPTION_LOCALFILESIZEFORMAT = 67;
inline constexpr int OPTION_REMOTEFILESIZEFORMAT = 68;
inline constexpr int OPTION_LASTSERVERNAME = 69;
inline constexpr int OPTION_PRESERVEDLFILETIME = 70;
inline constexpr int OPTION_RUNINSECUREMODE = 71;
inline constexpr int OPTION_DEFAULTVIEWEDITPROG = 72;
inline constexpr int OPTION_CUSTOMVIEWEDITPROGS = 73;
inline constexpr int OPTION_ALWAYSSHOWHIDDENFILES = 74;
inline constexpr int OPTION_PRIMARYTRANSFERMAXSIZE = 75;
inline constexpr int OPTION_ENABLEDEBUGMENU = 76;
inline constexpr int OPTION_TRANSFERAPICOUNT = 77;
inline constexpr int OPTION_USEREGISTRY = 78;
inline constexpr int OPTION_USEMULTIPLECONNECTIONS = 79;
inline constexpr int OPTION_USEIDENTSERVER = 80;
inline constexpr int OPTION_IDENTWHENCONNECTINGONLY = 81;
inline constexpr int OPTION_IDENTREPLYSAMEIP = 82;
inline constexpr int OPTION_IDENTOS = 83;
inline constexpr int OPTION_IDENTUSERID = 84;
inline constexpr int OPTION_FILEEXISTSACTION = 85;
inline constexpr int OPTION_SPEEDLIMITDOWNLOADTYPE = 86;
inline constexpr int OPTION_SPEEDLIMITUPLOADTYPE = 87;
inline constexpr int OPTION_SPEEDLIMITDOWNLOADVALUE = 88;
inline constexpr int OPTION_SPEEDLIMITUPLOADVALUE = 89;
inline constexpr int OPTION_SPEEDLIMITDOWNLOADRULES = 90;
inline constexpr int OPTION_SPEEDLIMITUPLOADRULES = 91;
inline constexpr int OPTION_SITEMANAGERFOLDERSFIRST = 92;
inline constexpr int OPTION_NOEXPANDSITEMANAGERFOLDERS = 93;
inline constexpr int OPTION_SHOWLOCALSTATUSBAR = 94;
inline constexpr int OPTION_SHOWREMOTESTATUSBAR = 95;
inline constexpr int OPTION_LOCALCOLUMNSORTDIRECTION = 96;
inline constexpr int OPTION_REMOTECOLUMNSORTDIRECTION = 97;
inline constexpr int OPTION_SSHUSECOMPRESSION = 98;
inline constexpr int OPTION_SSHFORCEPROTOCOL = 99;
inline constexpr int OPTION_TRANSFERIP = 100;
inline constexpr int OPTION_LOCALDOUBLECLICKACTION = 101;
inline constexpr int OPTION_REMOTEDOUBLECLICKACTION = 102;
inline constexpr int OPTION_LOCALTREEVIEWLOCATION = 103;
inline constexpr int OPTION_REMOTETREEVIEWLOCATION = 104;
inline constexpr int OPTION_LASTSERVERTRANSFERMODE = 105;
inline constexpr int OPTION_USECUSTOMMESSAGLOGFONT = 106;
inline constexpr int OPTION_MESSAGELOGFONTNAME = 107;
inline constexpr int OPTION_MESSAGELOGFONTSIZE = 108;
inline constexpr int OPTION_SWITCHVIEWLOCATIONS = 109;
inline constexpr int OPTION_USEMODEZ = 110;
inline constexpr int OPTION_MODEZLEVEL = 111;
inline constexpr int OPTION_TRANSFERIPV6 = 112;
inline constexpr int OPTION_ENABLEIPV6 = 113;
inline constexpr int OPTION_LOGTIMESTAMPS = 114;
inline constexpr int OPTION_VMSDISPLAYALLREVISIONS = 115;
inline constexpr int OPTION_LASTSERVERUTF8 = 116;
inline constexpr int OPTION_ANONYMOUSPASSWORD = 117;
inline constexpr int OPTION_LASTSERVERACCOUNT = 118;
inline constexpr int OPTION_LASTSERVERTIMEZONE = 119;

// The key that scrambles stored passwords. Its default is the built-in key, so files
// written before it existed stay readable; it is exported only when it was changed.
inline constexpr int OPTION_PASSWORDSCRAMBLEKEY = 120;

// Ids run from 1 to OPTION_COUNT.
inline constexpr int OPTION_COUNT = 120;

// Rows in id order: row id - 1 describes option id.
extern const COptionInfo kOptionTable[OPTION_COUNT];

// The id of the option stored under `name` (exact match), or 0 when none is.
int FindOptionByStoredName(const std::string& name);

// What a reader of numeric option `id` gets for a stored value (none when stored nowhere):
// the default when absent or outside the option's valid values, else the value itself.
int ApplyNumberRule(int id, std::optional<int> stored);

// What a reader of string option `id` gets: the option's default text when the stored text
// is empty and the option has one, else the stored text.
std::string ApplyTextRule(int id, const std::string& stored);

// The default text of string option `id` ("" for most).
std::string DefaultText(int id);
