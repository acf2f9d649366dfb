#pragma once

#include "dialogs/SiteEntry.h"
#include "platform/Registry.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

class CXmlDocument;
class CSiteTree;

// Where the sites are stored, and how they are read and written.
//
// TWO STORES. In registry mode the sites live below "Software\Morovanta\Site Manager" of
// HKEY_CURRENT_USER (read also from HKEY_LOCAL_MACHINE), one key per folder and per site
// nested like the tree; a folder key's default value is "Folder", any other key is a site
// whose values are texts (numbers in decimal). In settings-file mode they live in the Sites
// element of the settings document: Folder elements with a Name, Site elements with their
// fields as attributes. Settings-file mode never reads or writes the registry: a settings
// file without Sites simply holds no sites yet.
//
// WALKS. The readers report folders and sites to callbacks with an opaque parent handle (a
// tree item, a menu): the folder callback replaces the handle by the folder's own, which
// becomes the parent of the folder's content; a site callback takes over its record. Only
// the registry walk ends its top level with a folder-end call.
//
// PASSWORDS. A stored password is scrambled; a site that does not keep its password, and
// every site while secure mode is on, is stored with an empty one. A password that is not
// stored is asked for through the prompt the GUI installs.
//
// DEPTH. Folders nest at most kMaxFolderDepth levels deep as far as any walk goes (so no
// walk can exhaust the call stack on a hostile or broken file): a folder below that is left
// out of the walk and left as it is in the store, and DeepFoldersLeftOut tells the GUI so.
//
// SAVE. The whole tree is written and consumed at once; the paths that items had before
// they were deleted, renamed or moved are removed from the store first. A save that cannot
// be written is reported to the user.
using SiteHandle = void*;

struct SiteWalkCallbacks {
    std::function<bool(const std::string& name, SiteHandle parent, CSiteEntry site, bool isDefault)> site;
    std::function<bool(const std::string& name, SiteHandle* handle)> folder;
    std::function<bool(const std::string& name, SiteHandle folder)> folderEnd;
};

// Asks for the password of a site that does not store it; nothing when the user cancelled.
using SitePasswordPrompt = std::function<std::optional<std::string>()>;

// The accounts (CPasswordStore::AccountName) that stored records other than the sites name
// (the queue, the recent servers), or nothing when that cannot be told (another instance
// of the program runs and may hold such records in memory).
using OtherAccountsLookup = std::function<std::optional<std::set<std::string>>()>;

class CSiteStorage {
public:
    // The key below HKEY_CURRENT_USER (and HKEY_LOCAL_MACHINE) that holds the sites.
    static const char* const kSiteKey;

    // Registry access by site path ("" is the site key itself).
    static std::string GetRegistryValue(platform::HKEY root, const std::string& path, const std::string& name);
    // False when the key could not be created or the value not written.
    static bool SetRegistryValue(const std::string& path, const std::string& name, const std::string& text);
    // Deletes a key below HKEY_CURRENT_USER with all its sub-keys.
    static platform::LONG DeleteRegistryTree(const std::string& key);

    // One site, or nothing when it has no host, port 0 or (registry) no logon type.
    static std::optional<CSiteEntry> ReadRegistrySite(platform::HKEY root, const std::string& path);
    static std::optional<CSiteEntry> ReadXmlSite(const CXmlDocument& document);
    static bool WriteRegistrySite(const std::string& path, const CSiteEntry& site);
    // `storedPassword` goes into the element's Pass attribute: StoredPassword for the
    // settings file, the scrambled password or "" for an export.
    static void WriteXmlSite(CXmlDocument& document, const CSiteEntry& site, const std::string& storedPassword);
    // The stored form of a site's password in the settings: "" when it must not be kept or
    // the Secret Service keeps it (CPasswordStore), else scrambled. Sites read back take a
    // kept password from the service when their record holds none.
    static std::string StoredPassword(const CSiteEntry& site);
    static CServerInfo PasswordIdentity(const CSiteEntry& site);
    static bool IsSecureMode();

    static constexpr int kMaxFolderDepth = 100;
    // String-table number of the message the GUI shows when folders were left out.
    static constexpr unsigned kDeepFoldersMessage = 2540;
    // Whether a walk since the last ResetDeepFolders left a folder out for its depth.
    static bool DeepFoldersLeftOut();
    static void ResetDeepFolders();
    // Notes a folder left out (the walkers of the site import use the same limit).
    static void NoteDeepFolderLeftOut();

    static void LoadRegistrySites(const std::string& path, SiteHandle parent, const SiteWalkCallbacks& callbacks);
    // Walks the children of the document's current position, at folder depth `depth`.
    static void LoadXmlSites(CXmlDocument& document, SiteHandle parent, const SiteWalkCallbacks& callbacks,
                             int depth = 0);
    // Walks the sites of the store in use.
    static void LoadSites(SiteHandle parent, const SiteWalkCallbacks& callbacks);

    // Stores the tree and consumes it with its deleted-path list; false (after telling
    // the user) when the store could not be written. An account whose kept password no
    // site keeps any more while a site still names it (the user cleared the password or
    // ticked "don't save") loses its password in the Secret Service as well; so does an
    // account that no site names any more (its sites were deleted or now name another
    // account) when the lookup the GUI installs finds no other record naming it. Without
    // a lookup such a password stays.
    static bool SaveSites(CSiteTree& tree);
    static void SetOtherAccountsLookup(OtherAccountsLookup lookup);
    static void SaveSitesToXml(CXmlDocument& document, CSiteTree& tree);

    // The first site marked as default, in walking order.
    static std::optional<CSiteEntry> GetDefaultSite();
    // The site at a path of folder names ("Work\Main"), with its password completed;
    // nothing when there is none or the password prompt was cancelled.
    static std::optional<CSiteEntry> GetSiteByPath(const std::string& path);
    // Completes the password of a site that does not store it; false for no site, a folder
    // or a cancelled prompt.
    static bool CheckSitePassword(CSiteEntry* site);

    static void SetPasswordPrompt(SitePasswordPrompt prompt);
    // The prompt itself (caption and text of the password question); cancel without one.
    static std::optional<std::string> AskPassword();

private:
    static std::optional<CSiteEntry> GetDefaultRegistrySite(const std::string& path);
    static bool SaveSitesToRegistry(CSiteTree& tree);
};
