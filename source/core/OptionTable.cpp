#include "core/OptionTable.h"

#include "core/PasswordScrambler.h"

#include <climits>
#include <cstring>

const COptionInfo kOptionTable[OPTION_COUNT] = {
    {"Logontype", 1},                     // 1
    {"Pasv", 1},                          // 2
    {"FWHost", 0},                        // 3
    {"FWPort", 1},                        // 4
    {"FWUser", 0},                        // 5
    {"FWPass", 0},                        // 6
    {"Timeout Length", 1},                // 7
    {"Use Keep Alive", 1},                // 8
    {"Interval Low", 1},                  // 9
    {"Interval High", 1},                 // 10
    {"Num Retries", 1},                   // 11
    {"Retry Delay", 1},                   // 12
    {"Last Server Host", 0},              // 13
    {"Last Server Port", 1},              // 14
    {"Last Server User", 0},              // 15
    {"Last Server Pass", 0},              // 16
    {"Proxy Type", 1},                    // 17
    {"Proxy Host", 0},                    // 18
    {"Proxy Port", 1},                    // 19
    {"Proxy User", 0},                    // 20
    {"Proxy Pass", 0},                    // 21
    {"Proxy Use Logon", 1},               // 22
    {"Last Server Path", 0},              // 23
    {"Last Server Firewall Bypass", 1},   // 24
    {"Language", 0},                      // 25
    {"Default Folder Type", 1},           // 26
    {"Default Folder", 0},                // 27
    {"Transfer Mode", 1},                 // 28
    {"ASCII files", 0},                   // 29
    {"No view labels", 1},                // 30
    {"No toolbar", 1},                    // 31
    {"No Quickconnbar", 1},               // 32
    {"No Statusbar", 1},                  // 33
    {"No Messagelog", 1},                 // 34
    {"No Treeview", 1},                   // 35
    {"No Queue", 1},                      // 36
    {"Remember View settings", 1},        // 37
    {"Local List View Style", 1},         // 38
    {"Hide Local Columns", 1},            // 39
    {"Remote List View Style", 1},        // 40
    {"Hide Remote Columns", 1},           // 41
    {"Sitemanager on startup", 1},        // 42
    {"Use GSS", 1},                       // 43
    {"GSS enabled servers", 0},           // 44
    {"Last Server dont save pass", 1},    // 45
    {"Remember Window Size", 1},          // 46
    {"Last Window Size", 0},              // 47
    {"Debug Trace", 1},                   // 48
    {"Debug Show Listing", 1},            // 49
    {"Debug Log To File", 1},             // 50
    {"Debug Log File", 0},                // 51
    {"Limit Port Range", 1},              // 52
    {"Port Range Low", 1},                // 53
    {"Port Range High", 1},               // 54
    {"Remember Local View", 1},           // 55
    {"Remember Remote View", 1},          // 56
    {"Last Splitter Pos", 0},             // 57
    {"Use directory cache", 1},           // 58
    {"Max Dir Cache Time", 1},            // 59
    {"Last Server Type", 1},              // 60
    {"Minimize to Tray", 1},              // 61
    {"Show Remote Treeview", 1},          // 62
    {"Remember Local column widths", 1},  // 63
    {"Remember Remote column widths", 1}, // 64
    {"Local column widths", 0},           // 65
    {"Remote column widths", 0},          // 66
    {"Local Filesize format", 1},         // 67
    {"Remote Filesize format", 1},        // 68
    {"Last server name", 0},              // 69
    {"Preserve DL file time", 1},         // 70
    {"Run in Secure Mode", 0},            // 71
    {"Default View Edit Prog", 0},        // 72
    {"Custom View Edit Progs", 0},        // 73
    {"Always Show Hidden Files", 1},      // 74
    {"Primary TransferMax Size", 1},      // 75
    {"Enable debug menu", 1},             // 76
    {"Transfer Api Count", 1},            // 77
    {"Use Registry", 1},                  // 78
    {"Use multiple connections", 1},      // 79
    {"Use Ident server", 1},              // 80
    {"Ident when connecting only", 1},    // 81
    {"Ident reply same IP", 1},           // 82
    {"Ident OS", 0},                      // 83
    {"Ident UserID", 0},                  // 84
    {"File exists Action", 1},            // 85
    {"SpeedLimit Download Type", 1},      // 86
    {"SpeedLimit Upload Type", 1},        // 87
    {"SpeedLimit Download Value", 1},     // 88
    {"SpeedLimit Upload Value", 1},       // 89
    {"SpeedLimit Download Rules", 0},     // 90
    {"SpeedLimit Upload Rules", 0},       // 91
    {"SiteManager Folders First", 1},     // 92
    {"No Expand SiteManager Folders", 1}, // 93
    {"Show Local Statusbar", 1},          // 94
    {"Show Remote Statusbar", 1},         // 95
    {"Local column sort direction", 1},   // 96
    {"Remote column sort direction", 1},  // 97
    {"SSH Use Compression", 1},           // 98
    {"SSH Force Protocol", 1},            // 99
    {"Transfer IP", 0},                   // 100
    {"Local doubleclick action", 1},      // 101
    {"Remote doubleclick action", 1},     // 102
    {"Local treeview location", 1},       // 103
    {"Remote treeview location", 1},      // 104
    {"Last Server transfer mode", 1},     // 105
    {"Use custom messaglog font", 1},     // 106
    {"Messagelog font name", 0},          // 107
    {"Messagelog font size", 1},          // 108
    {"Switch view locations", 1},         // 109
    {"Use MODE Z ", 1},                   // 110
    {"MODE Z level", 1},                  // 111
    {"Transfer IP v6", 0},                // 112
    {"Enable IPv6", 1},                   // 113
    {"Log Timestamps", 1},                // 114
    {"VMS display all revisions", 1},     // 115
    {"Last Server UTF8", 1},              // 116
    {"Anonymous password", 0},            // 117
    {"Last Server account", 0},           // 118
    {"Last Server Timezone", 1},          // 119
    {"Password Scramble Key", 0},         // 120
};

namespace {

// Default and valid values of one option, parallel to kOptionTable.
struct OptionRule {
    int defaultNumber;
    bool hasRange;
    int low;
    int high;
    const char* defaultText; // null: no default text
};

// Host-name endings for which GSS is used when nothing is stored.
constexpr const char* kDefaultGssServers = "example.com;";

constexpr OptionRule kOptionRules[OPTION_COUNT] = {
    {0, false, 0, 0, nullptr},    // OPTION_LOGONTYPE
    {1, false, 0, 0, nullptr},    // OPTION_PASV
    {0, false, 0, 0, nullptr},    // OPTION_FWHOST
    {0, false, 0, 0, nullptr},    // OPTION_FWPORT
    {0, false, 0, 0, nullptr},    // OPTION_FWUSER
    {0, false, 0, 0, nullptr},    // OPTION_FWPASS
    {30, true, 30, 999, nullptr}, // OPTION_TIMEOUTLENGTH
    {1, false, 0, 0, nullptr},    // OPTION_USEKEEPALIVE
    {15, true, 15, 500, nullptr}, // OPTION_INTERVALLOW
    {30, true, 15, 500, nullptr}, // OPTION_INTERVALHIGH
    {5, true, 0, 999, nullptr},   // OPTION_NUMRETRIES
    {5, true, 0, 999, nullptr},   // OPTION_RETRYDELAY
    {0, false, 0, 0, nullptr},    // OPTION_LASTSERVERHOST
    {0, false, 0, 0, nullptr},    // OPTION_LASTSERVERPORT
    {0, false, 0, 0, nullptr},    // OPTION_LASTSERVERUSER
    {0, false, 0, 0, nullptr},    // OPTION_LASTSERVERPASS
    {0, false, 0, 0, nullptr},    // OPTION_PROXYTYPE
    {0, false, 0, 0, nullptr},    // OPTION_PROXYHOST
    {0, false, 0, 0, nullptr},    // OPTION_PROXYPORT
    {0, false, 0, 0, nullptr},    // OPTION_PROXYUSER
    {0, false, 0, 0, nullptr},    // OPTION_PROXYPASS
    {0, false, 0, 0, nullptr},    // OPTION_PROXYUSELOGON
    {0, false, 0, 0, nullptr},    // OPTION_LASTSERVERPATH
    {0, false, 0, 0, nullptr},    // OPTION_LASTSERVERFIREWALLBYPASS
    {0, false, 0, 0, nullptr},    // OPTION_LANGUAGE
    {0, true, 0, 1, nullptr},     // OPTION_DEFAULTFOLDERTYPE
    {0, false, 0, 0, nullptr},    // OPTION_DEFAULTFOLDER
    {0, true, 0, 2, nullptr},     // OPTION_TRANSFERMODE
    {0, false, 0, 0,
     "ASP;BAT;C;CFM;CGI;CONF;CPP;CSS;DHTML;DIZ;H;HPP;HTM;HTML;INC;JS;MAK;NFO;PAS;PATCH;PHP;PHTML;PINERC;PL;QMAIL;SH;"
     "SHTML;SQL;TCL;TPL;TXT;VBS;"},                       // OPTION_ASCIIFILES
    {0, false, 0, 0, nullptr},                            // OPTION_NOVIEWLABELS
    {0, false, 0, 0, nullptr},                            // OPTION_NOTOOLBAR
    {0, false, 0, 0, nullptr},                            // OPTION_NOQUICKCONNBAR
    {0, false, 0, 0, nullptr},                            // OPTION_NOSTATUSBAR
    {0, false, 0, 0, nullptr},                            // OPTION_NOMESSAGELOG
    {0, false, 0, 0, nullptr},                            // OPTION_NOTREEVIEW
    {0, false, 0, 0, nullptr},                            // OPTION_NOQUEUE
    {0, false, 0, 0, nullptr},                            // OPTION_REMEMBERVIEWSETTINGS
    {0, false, 0, 0, nullptr},                            // OPTION_LOCALLISTVIEWSTYLE
    {0, false, 0, 0, nullptr},                            // OPTION_HIDELOCALCOLUMNS
    {0, false, 0, 0, nullptr},                            // OPTION_REMOTELISTVIEWSTYLE
    {32, false, 0, 0, nullptr},                           // OPTION_HIDEREMOTECOLUMNS
    {0, false, 0, 0, nullptr},                            // OPTION_SITEMANAGERONSTARTUP
    {0, false, 0, 0, nullptr},                            // OPTION_USEGSS
    {0, false, 0, 0, kDefaultGssServers},                 // OPTION_GSSENABLEDSERVERS
    {0, false, 0, 0, nullptr},                            // OPTION_LASTSERVERDONTSAVEPASS
    {0, false, 0, 0, nullptr},                            // OPTION_REMEMBERWINDOWSIZE
    {0, false, 0, 0, nullptr},                            // OPTION_LASTWINDOWSIZE
    {0, false, 0, 0, nullptr},                            // OPTION_DEBUGTRACE
    {0, false, 0, 0, nullptr},                            // OPTION_DEBUGSHOWLISTING
    {0, false, 0, 0, nullptr},                            // OPTION_DEBUGLOGTOFILE
    {0, false, 0, 0, nullptr},                            // OPTION_DEBUGLOGFILE
    {0, false, 0, 0, nullptr},                            // OPTION_LIMITPORTRANGE
    {1, true, 1, 65535, nullptr},                         // OPTION_PORTRANGELOW
    {65535, true, 1, 65535, nullptr},                     // OPTION_PORTRANGEHIGH
    {0, false, 0, 0, nullptr},                            // OPTION_REMEMBERLOCALVIEW
    {0, false, 0, 0, nullptr},                            // OPTION_REMEMBERREMOTEVIEW
    {0, false, 0, 0, nullptr},                            // OPTION_LASTSPLITTERPOS
    {1, false, 0, 0, nullptr},                            // OPTION_USEDIRECTORYCACHE
    {1800, true, 1, INT_MAX, nullptr},                    // OPTION_MAXDIRCACHETIME
    {0, false, 0, 0, nullptr},                            // OPTION_LASTSERVERTYPE
    {0, true, 0, 2, nullptr},                             // OPTION_MINIMIZETOTRAY
    {0, false, 0, 0, nullptr},                            // OPTION_SHOWREMOTETREEVIEW
    {0, false, 0, 0, nullptr},                            // OPTION_REMEMBERLOCALCOLUMNWIDTHS
    {0, false, 0, 0, nullptr},                            // OPTION_REMEMBERREMOTECOLUMNWIDTHS
    {0, false, 0, 0, nullptr},                            // OPTION_LOCALCOLUMNWIDTHS
    {0, false, 0, 0, nullptr},                            // OPTION_REMOTECOLUMNWIDTHS
    {0, true, 0, 3, nullptr},                             // OPTION_LOCALFILESIZEFORMAT
    {1, true, 0, 3, nullptr},                             // OPTION_REMOTEFILESIZEFORMAT
    {0, false, 0, 0, nullptr},                            // OPTION_LASTSERVERNAME
    {0, false, 0, 0, nullptr},                            // OPTION_PRESERVEDLFILETIME
    {0, false, 0, 0, nullptr},                            // OPTION_RUNINSECUREMODE
    {0, false, 0, 0, nullptr},                            // OPTION_DEFAULTVIEWEDITPROG
    {0, false, 0, 0, nullptr},                            // OPTION_CUSTOMVIEWEDITPROGS
    {0, false, 0, 0, nullptr},                            // OPTION_ALWAYSSHOWHIDDENFILES
    {1024, true, 0, 999999, nullptr},                     // OPTION_PRIMARYTRANSFERMAXSIZE
    {0, false, 0, 0, nullptr},                            // OPTION_ENABLEDEBUGMENU
    {2, true, 1, 10, nullptr},                            // OPTION_TRANSFERAPICOUNT
    {-1, true, 0, 2, nullptr},                            // OPTION_USEREGISTRY
    {1, false, 0, 0, nullptr},                            // OPTION_USEMULTIPLECONNECTIONS
    {0, false, 0, 0, nullptr},                            // OPTION_USEIDENTSERVER
    {0, false, 0, 0, nullptr},                            // OPTION_IDENTWHENCONNECTINGONLY
    {0, false, 0, 0, nullptr},                            // OPTION_IDENTREPLYSAMEIP
    {0, false, 0, 0, "UNIX"},                             // OPTION_IDENTOS
    {0, false, 0, 0, nullptr},                            // OPTION_IDENTUSERID
    {0, true, 0, 5, nullptr},                             // OPTION_FILEEXISTSACTION
    {0, false, 0, 0, nullptr},                            // OPTION_SPEEDLIMITDOWNLOADTYPE
    {0, false, 0, 0, nullptr},                            // OPTION_SPEEDLIMITUPLOADTYPE
    {10, true, 1, INT_MAX, nullptr},                      // OPTION_SPEEDLIMITDOWNLOADVALUE
    {10, true, 1, INT_MAX, nullptr},                      // OPTION_SPEEDLIMITUPLOADVALUE
    {0, false, 0, 0, nullptr},                            // OPTION_SPEEDLIMITDOWNLOADRULES
    {0, false, 0, 0, nullptr},                            // OPTION_SPEEDLIMITUPLOADRULES
    {0, false, 0, 0, nullptr},                            // OPTION_SITEMANAGERFOLDERSFIRST
    {0, false, 0, 0, nullptr},                            // OPTION_NOEXPANDSITEMANAGERFOLDERS
    {1, false, 0, 0, nullptr},                            // OPTION_SHOWLOCALSTATUSBAR
    {1, false, 0, 0, nullptr},                            // OPTION_SHOWREMOTESTATUSBAR
    {0, false, 0, 0, nullptr},                            // OPTION_LOCALCOLUMNSORTDIRECTION
    {0, false, 0, 0, nullptr},                            // OPTION_REMOTECOLUMNSORTDIRECTION
    {0, true, 0, 2, nullptr},                             // OPTION_SSHUSECOMPRESSION
    {0, true, 0, 2, nullptr},                             // OPTION_SSHFORCEPROTOCOL
    {0, false, 0, 0, nullptr},                            // OPTION_TRANSFERIP
    {0, true, 0, 2, nullptr},                             // OPTION_LOCALDOUBLECLICKACTION
    {0, true, 0, 2, nullptr},                             // OPTION_REMOTEDOUBLECLICKACTION
    {0, true, 0, 1, nullptr},                             // OPTION_LOCALTREEVIEWLOCATION
    {0, true, 0, 1, nullptr},                             // OPTION_REMOTETREEVIEWLOCATION
    {0, true, 0, 2, nullptr},                             // OPTION_LASTSERVERTRANSFERMODE
    {0, false, 0, 0, nullptr},                            // OPTION_USECUSTOMMESSAGLOGFONT
    {0, false, 0, 0, nullptr},                            // OPTION_MESSAGELOGFONTNAME
    {0, true, 1, 72, nullptr},                            // OPTION_MESSAGELOGFONTSIZE
    {0, false, 0, 0, nullptr},                            // OPTION_SWITCHVIEWLOCATIONS
    {2, true, 0, 2, nullptr},                             // OPTION_USEMODEZ
    {8, true, 1, 9, nullptr},                             // OPTION_MODEZLEVEL
    {0, false, 0, 0, nullptr},                            // OPTION_TRANSFERIPV6
    {0, false, 0, 0, nullptr},                            // OPTION_ENABLEIPV6
    {0, false, 0, 0, nullptr},                            // OPTION_LOGTIMESTAMPS
    {0, false, 0, 0, nullptr},                            // OPTION_VMSDISPLAYALLREVISIONS
    {0, false, 0, 0, nullptr},                            // OPTION_LASTSERVERUTF8
    {0, false, 0, 0, "gast@"},                            // OPTION_ANONYMOUSPASSWORD
    {0, false, 0, 0, nullptr},                            // OPTION_LASTSERVERACCOUNT
    {0, false, 0, 0, nullptr},                            // OPTION_LASTSERVERTIMEZONE
    {0, false, 0, 0, kDefaultPasswordScrambleKey.data()}, // OPTION_PASSWORDSCRAMBLEKEY
};

bool ValidId(int id) { return id >= 1 && id <= OPTION_COUNT; }

} // namespace

int FindOptionByStoredName(const std::string& name)
{
    for (int id = 1; id <= OPTION_COUNT; ++id) {
        if (name == kOptionTable[id - 1].name)
            return id;
    }
    return 0;
}

int ApplyNumberRule(int id, std::optional<int> stored)
{
    if (!ValidId(id))
        return stored.value_or(0);
    const OptionRule& rule = kOptionRules[id - 1];
    if (!stored)
        return rule.defaultNumber;
    if (rule.hasRange && (*stored < rule.low || *stored > rule.high))
        return rule.defaultNumber;
    return *stored;
}

std::string ApplyTextRule(int id, const std::string& stored)
{
    if (stored.empty())
        return DefaultText(id);
    return stored;
}

std::string DefaultText(int id)
{
    if (!ValidId(id) || kOptionRules[id - 1].defaultText == nullptr)
        return std::string();
    return kOptionRules[id - 1].defaultText;
}
