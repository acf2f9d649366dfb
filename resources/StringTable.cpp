#include "StringTable.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace resources {
namespace {

struct StringEntry {
    unsigned int id;
    const char* text;
};

// Sorted by number, each number once: the lookup is a binary search.
constexpr StringEntry kStrings[] = {
    {15, "Queue: %I64d %s"},
    {29, "%d folders."},
    {2000, "Connected"},
    {2001, "Connected with %s. Waiting for welcome message..."},
    {2002, "Connected with %s, initializing SFTP connection..."},
    {2003, "Connected with %s, negotiating SSL connection..."},
    {2004, "Connecting to %s ..."},
    {2005, "Directory listing successful"},
    {2006, "Disconnected from server"},
    {2008, "Starting download of %s"},
    {2009, "Download successful"},
    {2010, "The file \"%s\" was successfully imported!"},
    {2011, "Trying to access %s through ftp proxy..."},
    {2012, "Ident request from: %s"},
    {2013, "Ident server started"},
    {2014, "Ident server stopped"},
    {2016, "Status:"},
    {2018, "Retrieving directory listing..."},
    {2019, "SSL connection established. Waiting for welcome message..."},
    {2021, "Starting upload of %s"},
    {2022, "Upload successful"},
    {2023, "[Transfer %d]"},
    {2100, "Unable to connect!"},
    {2101, "Could not create socket in the specified port range."},
    {2102, "Failed to create the output file!"},
    {2103, "Can't establish SSL connection"},
    {2105, "Could not retrieve directory listing"},
    {2107, "Error importing the file!"},
    {2108, "Can't initialize SSL library"},
    {2109, "Can't load SSL libraries. Please make sure the files \"ssleay32.dll\" and \"libeay32.dll\" are in the same "
           "folder as Morovanta."},
    {2110, "Can't open the input file!"},
    {2111, "The log file \"%s\" can't be opened. Logging to file will be disabled for this session."},
    {2113, "Can't parse command line."},
    {2114, "Can't resolve host name"},
    {2115, "Resume command not supported by server, overwriting file."},
    {2116, "Resume command not supported by server, but local and remote filesize are equal."},
    {2117, "Unable to send command! Logging off server!"},
    {2119, "Peer certificate rejected"},
    {2121, "Download aborted"},
    {2122, "Download failed"},
    {2123, "You have to enter a string!"},
    {2124, "A filename can't contain one of the following characters:\n/ \\ : * ? \" < > |"},
    {2125, "Could not open the local file %s"},
    {2126, "Please enter a host!"},
    {2127, "Error starting Ident server"},
    {2128, "Interrupted by user!"},
    {2129, "You have to specify a valid port!"},
    {2130, "Error! The language DLL for the language \"%s\" could not be found!"},
    {2131, "Error! The language DLL was written for an older version of Morovanta and is not compatible with this "
           "version.\nPlease download a newer version of this language DLL from "},
    {2132, "Please enter a different filename!"},
    {2134, "Please enter a valid port!"},
    {2135, "Error:"},
    {2142, "Error, can't parse 'Morovanta.xml', the file may be corrupt.\nFor this session, the registry will be used "
           "to store the settings."},
    {2143, "Can't initialize CSFtpIpC. Please make sure that enough system resources are available!"},
    {2144,
     "Can't start SFTP process. Please ensure that the file 'RiZIve.exe' is in the same folder as 'Morovanta.exe'"},
    {2145, "RiZIve.exe was closed, terminating connection."},
    {2146, "Invalid data was found in the SFtp data channel, terminating connection."},
    {2147, "RiZIve.exe did not respond, terminating connection."},
    {2148, "That name already exists! Please choose a different one!"},
    {2149, "Please select the logon type!"},
    {2152, "Please enter a username!"},
    {2153, "Timeout detected!"},
    {2154, "Upload aborted"},
    {2155, "Upload failed"},
    {2156, "Invalid address syntax. Should be [ftp://][User:Pass@]Host[:Port][/Path]\nParameters surrounded by [ ] are "
           "optional.\r\nsftp:// and ftps:// are also valid protocols."},
    {2160, "Could not set file pointer"},
    {2161, "Unknown error in SSL layer"},
    {2162, "Could not verify SSL certificate"},
    {2170, "The sites could not be saved!"},
    {2171,
     "Passwords are left out of the exported file unless you include them.\nDo you want to include the passwords?"},
    {2200, "Command:"},
    {2300, "Response:"},
    {2301, "Trace:"},
    {2400, "Break current connection?"},
    {2401, "Really cancel current operation?"},
    {2402, "Really delete %d directories?"},
    {2403, "Really delete \"%s\"?"},
    {2404, "Really delete %d files?"},
    {2405, "Really delete %d files and directories?"},
    {2412, "\"%s\" has been modified.\nDo you want to upload it back to the server?"},
    {2413, "File has been modified"},
    {2500, "The settings have been successfully exported. \nIf you put the created .xml file into the same folder as "
           "Morovanta under the name 'morovanta.xml', it will be used directly to store the settings instead of the "
           "registry."},
    {2501, "Please enter an operating system ID !"},
    {2502, "Please enter a UserID !"},
    {2503, "Error! Failed to import settings from '%s'"},
    {2504, "The settings have been successfully imported."},
    {2505, "The upper border of the Keep Alive interval must be higher than the lower border!"},
    {2506, "The upper border of the Keep Alive interval must be between %d and %d seconds!"},
    {2507, "The lower border of the Keep Alive interval must be between %d and %d seconds!"},
    {2508, "The upper border of the port range must be higher than the lower border!"},
    {2509, "The upper border of the port range must be between %d and %d!"},
    {2510, "The lower border of the port range must be between %d and %d!"},
    {2511, "Please enter a value between %d and %d for the maximum number of retries!"},
    {2512, "Please enter a host for the proxy!"},
    {2513, "Please enter a valid port for the proxy!"},
    {2514, "Please enter a value between %d and %d for the delay between retries!"},
    {2515, "Please enter a value between %d and %d for the timeout detection"},
    {2540, "Site folders nested more than 100 levels deep were left out. They stay in the settings file as they "
           "are."},
    {2600, "Transfer error #%d. Trying again later"},
    {2601, "Too many retries"},
    {2602, "Critical transfer error"},
    {2603, "Transfer aborted"},
    {2604, "Paused"},
    {2605, "Transferring"},
    {2606, "Internal Error in queue.\nIf you can reproduce this error, please write down how and report it to the "
           "developers at bugs@morovanta.invalid."},
    {2607, "\"%s\" is a program or a launcher and would run when opened.\nDo you really want to run it?"},
    {2608, "Internal error, unable to find downloaded file"},
    {2609, "Error, no default program specified"},
    {2610, "Unable to start \"%s\" to view / edit \"%s\". Please check your file associations."},
    {2611, "The changes to this file have not been uploaded. It is kept at:\n%s"},
    {2612, "The upload of the changed file could not be queued. It is kept at:\n%s"},
    {2700, "Enter directory name"},
    {2701, "Please enter the name of the new directory:"},
    {2702, "Enter FTP command"},
    {2703, "Please enter the command that will be executed on the server:"},
    {2704, "Enter your password"},
    {2705, "Please enter the password that will be used to connect to the server:"},
    {2706, "Enter new filename"},
    {2707, "Please enter the name under which the file will be stored:"},
    {2708, "Keyboard-interactive authentication"},
    {2709, "Enter your username"},
    {2710, "Please enter the username that will be used to connect to the server:"},
    {2800, "Connection"},
    {2801, "Debug"},
    {2802, "Directory cache"},
    {2803, "Firewall settings"},
    {2804, "FTP proxy settings"},
    {2805, "GSS support"},
    {2806, "Ident server"},
    {2807, "Interface settings"},
    {2808, "Language"},
    {2809, "Local file list"},
    {2810, "Miscellaneous"},
    {2811, "Proxy settings"},
    {2812, "Remote file list"},
    {2813, "Speed Limit"},
    {2814, "File transfer settings"},
    {2815, "ASCII/Binary"},
    {2816, "File viewing / editing"},
    {2817, "SFTP settings"},
    {2818, "Pane Layout"},
    {2819, "Message log"},
    {2820, "Compression"},
    {3000, "Sockets initialization failed"},
    {3001, "Please select local folder."},
    {3002, "Certificate chain too long."},
    {3003, "Certificate has expired."},
    {3004, "Certificate is not yet valid."},
    {3005, "Certificate rejected."},
    {3006, "Certificate signature failure."},
    {3007, "Certificate not trusted."},
    {3008, "Self signed certificate."},
    {3009, "Format error in certificate's valid until field."},
    {3010, "Format error in certificate's valid fom field."},
    {3011, "Invalid CA certificate."},
    {3012, "Unsupported certificate purpose."},
    {3013, "Key usage does not include certificate signing."},
    {3014, "Path length constraint exceeded."},
    {3015, "Self signed certificate in certificate chain."},
    {3016, "Unable to decode issuer public key."},
    {3017, "Unable to decrypt certificate signature."},
    {3018, "Unable to get issuer certificate."},
    {3019, "Unable to get local issuer certificate."},
    {3020, "Unable to verify the first certifcate."},
    {3021, "Unknown certificate verification error."},
    {3022, "The error occurred at a depth of %d in the certificate chain."},
    {3023, "The certificate seems to be valid."},
    {3024, "Please select the new attributes for the directory \"%s\""},
    {3025, "Please select the new attributes for the file \"%s\""},
    {3026, "Please select the new attributes for all selected files and folders"},
    {3027, "Date"},
    {3029, "Filename"},
    {3030, "Filesize"},
    {3031, "Filetype"},
    {3035, "Owner / Group"},
    {3036, "Permissions"},
    {3040, "Time"},
    {3041, "Please enter a valid host"},
    {3042, "Please enter the path and name of the local file"},
    {3043, "Please enter a valid server port"},
    {3044, "Please enter the path and name of the remote file"},
    {3045, "Please enter a username"},
    {3056, "<Empty directory listing>"},
    {3057, "New folder"},
    {3058, "New folder %d"},
    {3059, "New FTP site"},
    {3060, "New FTP site %d"},
    {3061, "Text files (*.txt)|*.txt||"},
    {3062, "My FTP Sites"},
    {3063, "XML files (*.xml)|*.xml|All files (*.*)|*.*||"},
    {3066, "KB"},
    {3067, "MB"},
    {3068, "%s elapsed"},
    {3069, "%s left"},
    {3072, "Empty folder"},
    {3073, "Local Site:"},
    {3074, "Remote Site:"},
    {3075, "Empty directory."},
    {3076, "%d files with %I64d bytes."},
    {3077, "%d folders and %d files with %I64d bytes."},
    {3078, "%d files with at least %I64d bytes."},
    {3079, "%d folders and %d files with at least %I64d bytes."},
    {3080, "Selected %d files with %I64d bytes."},
    {3081, "Selected %d folders."},
    {3082, "Selected %d folders and %d files with %I64d bytes."},
    {3083, "Selected %d files with at least %I64d bytes."},
    {3084, "Selected %d folders and %d files with at least %I64d bytes"},
    {3085, "1 file with %I64d bytes."},
    {3086, "1 folder."},
    {3087, "1 folder and %d files with %I64d bytes."},
    {3088, "1 file with at least %I64d bytes."},
    {3089, "1 folder and %d files with at least %I64d bytes."},
    {3090, "1 folder and 1 file with %I64d bytes."},
    {3091, "%d folders and 1 file with %I64d bytes."},
    {3092, "1 folder and 1 file with at least %I64d bytes."},
    {3093, "%d folders and 1 file with at least %I64d bytes."},
    {3094, "Selected 1 file with %I64d bytes."},
    {3095, "Selected 1 folder."},
    {3096, "Selected 1 folder and %d files with %I64d bytes."},
    {3097, "Selected 1 file with at least %I64d bytes."},
    {3098, "Selected 1 folder and %d files with at least %I64d bytes"},
    {3099, "Selected 1 folder and 1 file with %I64d bytes."},
    {3100, "Selected 1 folder and 1 file with at least %I64d bytes"},
    {3101, "Selected %d folders and 1 file with %I64d bytes."},
    {3102, "Selected %d folders and 1 file with at least %I64d bytes"},
    {3103, "Last Modified"},
    {3104, "The path you entered could not be found!"},
    {3105, "A filename can't contain one of the following characters:\n/ \\ : * ? \" < > |"},
    {3106, "Error, no default program specified"},
    {3107, "Do you really want to delete the selected files and folders?"},
    {3108, "\"%s\" is a program. Do you want to run it?"},
    {3109, "These items could not be deleted:"},
    {3110, "Local Filename"},
    {3111, "Size"},
    {3112, "Direction"},
    {3113, "Remote Filename"},
    {3114, "Host"},
    {3115, "Status"},
    {3120, "Another instance is saving the transfer queue.\n\nRetry waits for it again; Cancel goes on without "
           "the stored queue."},
    {32768, "Cancel current operation"},
    {32785, "Help"},
    {32817, "&Clear All"},
    {32818, "C&opy to Clipboard"},
    {32819, "&Enter Command..."},
    {32826, "Process the queue"},
    {32834, "Connect and &bypass proxy settings"},
    {32835, "&Clear"},
    {32850, "Transfer queue"},
    {32851, "Remote folder tree"},
    {32852, "Local folder tree"},
    {32853, "Open the site manager"},
    {32859, "Disconnect"},
    {32860, "Reconnect"},
    {32861, "Refresh all views"},
    {32870, "Message log"},
    {32902, "&Empty history"},
};

const StringEntry* Find(unsigned int id)
{
    const auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                     [](const StringEntry& entry, unsigned int key) { return entry.id < key; });
    return (it != std::end(kStrings) && it->id == id) ? it : nullptr;
}

std::mutex replacementsLock;
std::shared_ptr<const std::unordered_map<unsigned int, std::string>> replacements;

std::shared_ptr<const std::unordered_map<unsigned int, std::string>> Replacements()
{
    std::lock_guard lock(replacementsLock);
    return replacements;
}

} // namespace

std::string LoadString(unsigned int id)
{
    if (const auto current = Replacements()) {
        const auto found = current->find(id);
        if (found != current->end())
            return found->second;
    }
    const StringEntry* entry = Find(id);
    return entry ? entry->text : std::string();
}

bool HasString(unsigned int id) { return Find(id) != nullptr; }

void ReplaceStrings(std::unordered_map<unsigned int, std::string> texts)
{
    auto next = texts.empty() ? nullptr
                              : std::make_shared<const std::unordered_map<unsigned int, std::string>>(std::move(texts));
    std::lock_guard lock(replacementsLock);
    replacements = std::move(next);
}

std::vector<unsigned int> StringIds()
{
    std::vector<unsigned int> ids;
    ids.reserve(std::size(kStrings));
    for (const StringEntry& entry : kStrings)
        ids.push_back(entry.id);
    return ids;
}

} // namespace resources
