/*
 * Keeps the program's option table as constant data and turns what was found in storage into the
 * value a reader gets. A stored name leads to an id through FindOptionByStoredName, and the id
 * leads to its row at index id - 1. ApplyNumberRule and ApplyTextRule then choose between the
 * stored value and the row's default. Two compile-time checks guard the table's size and order, on
 * which that indexing depends. The functions keep no state and only read the table, so they need
 * no order of calls and no lock.
 */
#include "core/OptionTable.h"

#include "core/PasswordScrambler.h"

#include <climits>
#include <cstring>
#include <iterator>

namespace {

// Host-name endings for which GSS is used when nothing is stored.
constexpr const char* kDefaultGssServers = "example.com;";

// Each extension is followed by a semicolon, the last one too. The compiler joins the two adjacent
// literals, so the first must end in a semicolon or SH and SHTML would run together. The list is
// the default text of OPTION_ASCIIFILES, so ApplyTextRule gives it whenever the stored list is
// empty.
constexpr const char* kDefaultAsciiFiles =
    "ASP;BAT;C;CFM;CGI;CONF;CPP;CSS;DHTML;DIZ;H;HPP;HTM;HTML;INC;JS;MAK;NFO;PAS;PATCH;PHP;PHTML;PINERC;PL;QMAIL;SH;"
    "SHTML;SQL;TCL;TPL;TXT;VBS;";

} // namespace

// One row per option: id, stored name, type, default number, valid range, default text.
constexpr COptionInfo kOptionTable[] = {
    {OPTION_LOGONTYPE, "Logontype", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_PASV, "Pasv", OPTION_TYPE_NUMERIC, 1, false, 0, 0, nullptr},
    {OPTION_FWHOST, "FWHost", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_FWPORT, "FWPort", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_FWUSER, "FWUser", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_FWPASS, "FWPass", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_TIMEOUTLENGTH, "Timeout Length", OPTION_TYPE_NUMERIC, 30, true, 30, 999, nullptr},
    {OPTION_USEKEEPALIVE, "Use Keep Alive", OPTION_TYPE_NUMERIC, 1, false, 0, 0, nullptr},
    {OPTION_INTERVALLOW, "Interval Low", OPTION_TYPE_NUMERIC, 15, true, 15, 500, nullptr},
    {OPTION_INTERVALHIGH, "Interval High", OPTION_TYPE_NUMERIC, 30, true, 15, 500, nullptr},
    {OPTION_NUMRETRIES, "Num Retries", OPTION_TYPE_NUMERIC, 5, true, 0, 999, nullptr},
    {OPTION_RETRYDELAY, "Retry Delay", OPTION_TYPE_NUMERIC, 5, true, 0, 999, nullptr},
    {OPTION_LASTSERVERHOST, "Last Server Host", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_LASTSERVERPORT, "Last Server Port", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LASTSERVERUSER, "Last Server User", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_LASTSERVERPASS, "Last Server Pass", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_PROXYTYPE, "Proxy Type", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_PROXYHOST, "Proxy Host", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_PROXYPORT, "Proxy Port", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_PROXYUSER, "Proxy User", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_PROXYPASS, "Proxy Pass", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_PROXYUSELOGON, "Proxy Use Logon", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LASTSERVERPATH, "Last Server Path", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_LASTSERVERFIREWALLBYPASS, "Last Server Firewall Bypass", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LANGUAGE, "Language", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_DEFAULTFOLDERTYPE, "Default Folder Type", OPTION_TYPE_NUMERIC, 0, true, 0, 1, nullptr},
    {OPTION_DEFAULTFOLDER, "Default Folder", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_TRANSFERMODE, "Transfer Mode", OPTION_TYPE_NUMERIC, 0, true, 0, 2, nullptr},
    {OPTION_ASCIIFILES, "ASCII files", OPTION_TYPE_STRING, 0, false, 0, 0, kDefaultAsciiFiles},
    {OPTION_NOVIEWLABELS, "No view labels", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_NOTOOLBAR, "No toolbar", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_NOQUICKCONNBAR, "No Quickconnbar", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_NOSTATUSBAR, "No Statusbar", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_NOMESSAGELOG, "No Messagelog", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_NOTREEVIEW, "No Treeview", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_NOQUEUE, "No Queue", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_REMEMBERVIEWSETTINGS, "Remember View settings", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LOCALLISTVIEWSTYLE, "Local List View Style", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_HIDELOCALCOLUMNS, "Hide Local Columns", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_REMOTELISTVIEWSTYLE, "Remote List View Style", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_HIDEREMOTECOLUMNS, "Hide Remote Columns", OPTION_TYPE_NUMERIC, 32, false, 0, 0, nullptr},
    {OPTION_SITEMANAGERONSTARTUP, "Sitemanager on startup", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_USEGSS, "Use GSS", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_GSSENABLEDSERVERS, "GSS enabled servers", OPTION_TYPE_STRING, 0, false, 0, 0, kDefaultGssServers},
    {OPTION_LASTSERVERDONTSAVEPASS, "Last Server dont save pass", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_REMEMBERWINDOWSIZE, "Remember Window Size", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LASTWINDOWSIZE, "Last Window Size", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_DEBUGTRACE, "Debug Trace", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_DEBUGSHOWLISTING, "Debug Show Listing", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_DEBUGLOGTOFILE, "Debug Log To File", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_DEBUGLOGFILE, "Debug Log File", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_LIMITPORTRANGE, "Limit Port Range", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_PORTRANGELOW, "Port Range Low", OPTION_TYPE_NUMERIC, 1, true, 1, 65535, nullptr},
    {OPTION_PORTRANGEHIGH, "Port Range High", OPTION_TYPE_NUMERIC, 65535, true, 1, 65535, nullptr},
    {OPTION_REMEMBERLOCALVIEW, "Remember Local View", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_REMEMBERREMOTEVIEW, "Remember Remote View", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LASTSPLITTERPOS, "Last Splitter Pos", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_USEDIRECTORYCACHE, "Use directory cache", OPTION_TYPE_NUMERIC, 1, false, 0, 0, nullptr},
    {OPTION_MAXDIRCACHETIME, "Max Dir Cache Time", OPTION_TYPE_NUMERIC, 1800, true, 1, INT_MAX, nullptr},
    {OPTION_LASTSERVERTYPE, "Last Server Type", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_MINIMIZETOTRAY, "Minimize to Tray", OPTION_TYPE_NUMERIC, 0, true, 0, 2, nullptr},
    {OPTION_SHOWREMOTETREEVIEW, "Show Remote Treeview", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_REMEMBERLOCALCOLUMNWIDTHS, "Remember Local column widths", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_REMEMBERREMOTECOLUMNWIDTHS, "Remember Remote column widths", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LOCALCOLUMNWIDTHS, "Local column widths", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_REMOTECOLUMNWIDTHS, "Remote column widths", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_LOCALFILESIZEFORMAT, "Local Filesize format", OPTION_TYPE_NUMERIC, 0, true, 0, 3, nullptr},
    {OPTION_REMOTEFILESIZEFORMAT, "Remote Filesize format", OPTION_TYPE_NUMERIC, 1, true, 0, 3, nullptr},
    {OPTION_LASTSERVERNAME, "Last server name", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_PRESERVEDLFILETIME, "Preserve DL file time", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_RUNINSECUREMODE, "Run in Secure Mode", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_DEFAULTVIEWEDITPROG, "Default View Edit Prog", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_CUSTOMVIEWEDITPROGS, "Custom View Edit Progs", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_ALWAYSSHOWHIDDENFILES, "Always Show Hidden Files", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_PRIMARYTRANSFERMAXSIZE, "Primary TransferMax Size", OPTION_TYPE_NUMERIC, 1024, true, 0, 999999, nullptr},
    {OPTION_ENABLEDEBUGMENU, "Enable debug menu", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_TRANSFERAPICOUNT, "Transfer Api Count", OPTION_TYPE_NUMERIC, 2, true, 1, 10, nullptr},
    {OPTION_USEREGISTRY, "Use Registry", OPTION_TYPE_NUMERIC, -1, true, 0, 2, nullptr},
    {OPTION_USEMULTIPLECONNECTIONS, "Use multiple connections", OPTION_TYPE_NUMERIC, 1, false, 0, 0, nullptr},
    {OPTION_USEIDENTSERVER, "Use Ident server", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_IDENTWHENCONNECTINGONLY, "Ident when connecting only", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_IDENTREPLYSAMEIP, "Ident reply same IP", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_IDENTOS, "Ident OS", OPTION_TYPE_STRING, 0, false, 0, 0, "UNIX"},
    {OPTION_IDENTUSERID, "Ident UserID", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_FILEEXISTSACTION, "File exists Action", OPTION_TYPE_NUMERIC, 0, true, 0, 5, nullptr},
    {OPTION_SPEEDLIMITDOWNLOADTYPE, "SpeedLimit Download Type", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_SPEEDLIMITUPLOADTYPE, "SpeedLimit Upload Type", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_SPEEDLIMITDOWNLOADVALUE, "SpeedLimit Download Value", OPTION_TYPE_NUMERIC, 10, true, 1, INT_MAX, nullptr},
    {OPTION_SPEEDLIMITUPLOADVALUE, "SpeedLimit Upload Value", OPTION_TYPE_NUMERIC, 10, true, 1, INT_MAX, nullptr},
    {OPTION_SPEEDLIMITDOWNLOADRULES, "SpeedLimit Download Rules", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_SPEEDLIMITUPLOADRULES, "SpeedLimit Upload Rules", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_SITEMANAGERFOLDERSFIRST, "SiteManager Folders First", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_NOEXPANDSITEMANAGERFOLDERS, "No Expand SiteManager Folders", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_SHOWLOCALSTATUSBAR, "Show Local Statusbar", OPTION_TYPE_NUMERIC, 1, false, 0, 0, nullptr},
    {OPTION_SHOWREMOTESTATUSBAR, "Show Remote Statusbar", OPTION_TYPE_NUMERIC, 1, false, 0, 0, nullptr},
    {OPTION_LOCALCOLUMNSORTDIRECTION, "Local column sort direction", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_REMOTECOLUMNSORTDIRECTION, "Remote column sort direction", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_SSHUSECOMPRESSION, "SSH Use Compression", OPTION_TYPE_NUMERIC, 0, true, 0, 2, nullptr},
    {OPTION_SSHFORCEPROTOCOL, "SSH Force Protocol", OPTION_TYPE_NUMERIC, 0, true, 0, 2, nullptr},
    {OPTION_TRANSFERIP, "Transfer IP", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_LOCALDOUBLECLICKACTION, "Local doubleclick action", OPTION_TYPE_NUMERIC, 0, true, 0, 2, nullptr},
    {OPTION_REMOTEDOUBLECLICKACTION, "Remote doubleclick action", OPTION_TYPE_NUMERIC, 0, true, 0, 2, nullptr},
    {OPTION_LOCALTREEVIEWLOCATION, "Local treeview location", OPTION_TYPE_NUMERIC, 0, true, 0, 1, nullptr},
    {OPTION_REMOTETREEVIEWLOCATION, "Remote treeview location", OPTION_TYPE_NUMERIC, 0, true, 0, 1, nullptr},
    {OPTION_LASTSERVERTRANSFERMODE, "Last Server transfer mode", OPTION_TYPE_NUMERIC, 0, true, 0, 2, nullptr},
    {OPTION_USECUSTOMMESSAGLOGFONT, "Use custom messaglog font", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_MESSAGELOGFONTNAME, "Messagelog font name", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_MESSAGELOGFONTSIZE, "Messagelog font size", OPTION_TYPE_NUMERIC, 0, true, 1, 72, nullptr},
    {OPTION_SWITCHVIEWLOCATIONS, "Switch view locations", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_USEMODEZ, "Use MODE Z ", OPTION_TYPE_NUMERIC, 2, true, 0, 2, nullptr},
    {OPTION_MODEZLEVEL, "MODE Z level", OPTION_TYPE_NUMERIC, 8, true, 1, 9, nullptr},
    {OPTION_TRANSFERIPV6, "Transfer IP v6", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_ENABLEIPV6, "Enable IPv6", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LOGTIMESTAMPS, "Log Timestamps", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_VMSDISPLAYALLREVISIONS, "VMS display all revisions", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_LASTSERVERUTF8, "Last Server UTF8", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_ANONYMOUSPASSWORD, "Anonymous password", OPTION_TYPE_STRING, 0, false, 0, 0, "gast@"},
    {OPTION_LASTSERVERACCOUNT, "Last Server account", OPTION_TYPE_STRING, 0, false, 0, 0, nullptr},
    {OPTION_LASTSERVERTIMEZONE, "Last Server Timezone", OPTION_TYPE_NUMERIC, 0, false, 0, 0, nullptr},
    {OPTION_PASSWORDSCRAMBLEKEY, "Password Scramble Key", OPTION_TYPE_STRING, 0, false, 0, 0,
     kDefaultPasswordScrambleKey.data()},
};
// The functions below index the table with any id up to OPTION_COUNT, so the two must agree. A new
// option needs its id constant, a higher OPTION_COUNT and a row at the end of the table.
static_assert(std::size(kOptionTable) == OPTION_COUNT, "one row for every option id");

namespace {

// Row id - 1 describes option id: checked once, at compile time.
constexpr bool RowsInIdOrder()
{
    // Indexes count from 0 and ids from 1, so row 0 must hold id 1 and row 119 id 120. Timeout
    // Length, id 7, has to stand at index 6. A row whose id was left at 0 fails as well, since no
    // expected id is 0.
    for (int row = 0; row < OPTION_COUNT; ++row)
        if (kOptionTable[row].id != row + 1)
            return false;
    return true;
}
// Two swapped rows would still pass the size check, but each id would then get the other option's
// name, default and range. This check stops the build instead. It compares ids only: names, types
// and ranges in a row are not checked against anything.
static_assert(RowsInIdOrder(), "the option table's rows are in id order");

// Guards each lookup by id in this file: id 0 would index before the first row and id 121 past the
// last one. The 0 that FindOptionByStoredName returns for an unknown name is therefore not a valid
// id here.
bool ValidId(int id) { return id >= 1 && id <= OPTION_COUNT; }

} // namespace

// Searches the rows from the first to the last, so if two rows shared a stored name, the lower id
// would win and the other option would never be found by name. The compile-time checks don't cover
// this, so a new row needs a name of its own.
int FindOptionByStoredName(const std::string& name)
{
    // Runs over ids rather than indexes, so the loop variable can be returned as it is.
    for (int id = 1; id <= OPTION_COUNT; ++id) {
        // The whole text must match as the table spells it: "FWPort" gives 4, "fwport" gives 0.
        // That includes the trailing blank in "Use MODE Z " and the spelling "messaglog".
        // Correcting such a name in the table would stop values stored under the old one from
        // being found.
        if (name == kOptionTable[id - 1].name)
            return id;
    }
    // Callers must test for 0 before they index the table themselves, because id - 1 would then be
    // -1.
    return 0;
}

// Works in three steps: an unknown id bypasses the table, a missing value takes the row's default,
// and a value outside the row's range takes the default too. The row's type is not looked at, so
// the id of a string option is handled like a number without a range, with 0 as its default.
int ApplyNumberRule(int id, std::optional<int> stored)
{
    // Without a row there is neither a default nor a range, so the stored number passes through
    // unchanged: id 121 with 7 stored gives 7, and with nothing stored gives 0. This test must
    // come before the row is fetched.
    if (!ValidId(id))
        return stored.value_or(0);
    // The reference stays valid for the whole run, because the table is constant and never moves.
    const COptionInfo& rule = kOptionTable[id - 1];
    // Nothing stored is different from a stored 0. Pasv has default 1, so it reads as 1 when
    // absent but as 0 when 0 was stored. The default is returned without a range check, and it may
    // lie outside the range: Use Registry accepts 0 to 2 but gives -1 when nothing is stored.
    if (!stored)
        return rule.defaultNumber;
    // Both limits are valid values, and a number outside them is replaced by the default, not
    // moved to the nearer limit. For Timeout Length, with range 30 to 999 and default 30, a stored
    // 999 stays 999 but 1000 gives 30. The hasRange test comes first because rows without a range
    // carry 0 for both limits, which would otherwise reject every number but 0.
    if (rule.hasRange && (*stored < rule.low || *stored > rule.high))
        return rule.defaultNumber;
    // Each option is judged on its own. Related options are not compared, so an Interval Low of
    // 500 and an Interval High of 15 both pass.
    return *stored;
}

// Takes a plain string, not an optional, so text that was never stored and text stored as empty
// are treated alike. An option with a default text can therefore never read as empty: an emptied
// Ident OS reads as "UNIX" again.
std::string ApplyTextRule(int id, const std::string& stored)
{
    // DefaultText checks the id, so an unknown id with empty text gives an empty string here.
    if (stored.empty())
        return DefaultText(id);
    // Text that isn't empty is returned as it is, for an unknown id too; no row restricts what a
    // string option may hold.
    return stored;
}

// Gives an empty string for an unknown id and for a row without a default text, which includes the
// numeric options. Callers can't tell these cases apart.
std::string DefaultText(int id)
{
    // The id is tested first, so that the row is read only when it exists. The null test is needed
    // because a std::string must not be built from a null pointer.
    if (!ValidId(id) || kOptionTable[id - 1].defaultText == nullptr)
        return std::string();
    // The text is copied up to its terminating NUL. The row of the scramble key passes a
    // string_view's data(), which works because that view covers a whole string literal; a view of
    // part of a longer text would bring the rest along.
    return kOptionTable[id - 1].defaultText;
}
