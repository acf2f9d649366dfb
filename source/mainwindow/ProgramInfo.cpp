/*
 * Recognises arguments that only ask for printed text, and supplies that text as strings for the
 * caller to print. FindRequest walks the arguments once and returns the first request it meets,
 * with ValuesOf telling it how many following arguments belong to a switch. The counts in ValuesOf
 * and the switches listed in UsageText describe the same command line, so they must change
 * together.
 */
#include "mainwindow/ProgramInfo.h"

#include "core/Version.h"

#include <algorithm>
#include <cctype>

namespace programinfo {
namespace {

// How many arguments a switch of the command line takes after itself.
std::size_t ValuesOf(std::string option)
{
    // The parameter is a copy, so the caller's argument stays as typed. "/Config" becomes
    // "-config" here and counts one value.
    std::transform(option.begin(), option.end(), option.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!option.empty() && option.front() == '/')
        option.front() = '-';
    // The name switch is counted by itself: in "-d URL FOLDER -t NAME" the walk skips two values
    // after "-d" and then one after "-t".
    if (option == "-s" || option == "-i" || option == "-t" || option == "-config")
        return 1;
    if (option == "-d" || option == "-df" || option == "-u" || option == "-uf")
        return 2;
    return 0;
}

} // namespace

Request FindRequest(const std::vector<std::string>& arguments)
{
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // What follows "--" is an address even if it reads "--help", so the search must stop here.
        if (argument == "--")
            return Request::None;
        if (argument == "--help" || argument == "-h")
            return Request::Help;
        if (argument == "--version")
            return Request::Version;
        // This adds to the loop's own step. For "-s --help" the index goes from 0 to 1 and then to
        // 2, so "--help" is taken as the site's name and the result is None. Values missing at the
        // end only push the index past the size, which ends the loop.
        index += ValuesOf(argument);
    }
    return Request::None;
}

std::string UsageText()
{
    // The descriptions of -config and -quit must agree with what CMorovantaApp::ScanStartSwitches
    // accepts.
    return "Usage: morovanta [switch...] [address]\n"
           "       morovanta [switch...] -- address\n"
           "Transfers files over FTP, FTP over TLS and SFTP.\n"
           "\n"
           "Address: [scheme://][user[:password]@]host[:port][/path]\n"
           "  ftp:// and mv_ftp://    FTP (port 21)\n"
           "  ftps:// and mv_ftps://  FTP over TLS from the first byte (port 990)\n"
           "  sftp:// and mv_sftp://  SFTP (port 22)\n"
           "  no scheme               FTP, or FTP over TLS when the port is 990\n"
           "  A host in brackets ([::1]) is an IPv6 address. A user without a password\n"
           "  is asked for it; a password in the address is used for that connection\n"
           "  only and never stored. The program connects to the first address and\n"
           "  lists its folder; later addresses are ignored.\n"
           "\n"
           "Switches (\"/name\" is the same as \"-name\"; case is ignored):\n"
           "  -s SITE              connect to the site manager's site SITE (its path)\n"
           "  -i FILE              open the site manager to import the sites of FILE\n"
           "  -d URL FOLDER [-t NAME]\n"
           "                       download the file at URL into FOLDER (as NAME)\n"
           "  -u FILE URL [-t NAME]\n"
           "                       upload FILE (a path with its folder) into the folder\n"
           "                       at URL (as NAME); -df and -uf are the same as -d, -u\n"
           "  -close               close the program when the queue has nothing left to do\n"
           "  -noclose             cancel an earlier -close\n"
           "  -overwrite           overwrite existing target files for this run\n"
           "  -config FILE         keep the settings in the XML file FILE\n"
           "                       (%NAME% is replaced by the environment variable NAME)\n"
           "  -quit                close the running instances of the program and end\n"
           "  --                   the one argument after it is an address, whatever it\n"
           "                       begins with\n"
           "  -h, --help           print this text and end\n"
           "  --version            print the version and end\n";
}

// The text ends with a newline, as UsageText does, so both can be printed as they are.
std::string VersionText() { return std::string(morovanta::kProductName) + " " + morovanta::kVersionText + "\n"; }

} // namespace programinfo
