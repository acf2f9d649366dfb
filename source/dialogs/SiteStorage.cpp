/*
 * Keeps the tree of sites in one of two stores: the XML settings document when
 * CSettingsStore::LockXml succeeds, else registry keys below kSiteKey. Loading walks the chosen
 * store depth first and reports folders and sites through callbacks, while saving removes the
 * deleted paths first, then merges the tree into what is stored and leaves the tree empty. Around
 * a save, the accounts named before and after are compared to decide which passwords leave the
 * secret service. The walks share one flag that records when a folder was too deep to enter. Once
 * LockXml has succeeded, UnlockXml must follow on each way out.
 */
#include "dialogs/SiteStorage.h"

#include "StringTable.h"
#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/PasswordStore.h"
#include "core/SettingsStore.h"
#include "core/StoredNumber.h"
#include "core/XmlDocument.h"
#include "dialogs/SiteTree.h"
#include "dialogs/private/RegistryKey.h"
#include "dialogs/private/SiteText.h"
#include "core/GssServerList.h"
#include "platform/Sockets.h"
#include "platform/UserInterfaceHooks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

using namespace platform;

const char* const CSiteStorage::kSiteKey = "Software\\Morovanta\\Site Manager";

namespace {

constexpr unsigned kSitesNotSaved = 2170;
// ReadText wants the stored length below this size, so the longest text read is 1498 characters
// plus its terminator.
constexpr DWORD kValueBuffer = 1500;
constexpr DWORD kDefaultValueBuffer = 1000;
constexpr const char* kFolderMark = "Folder";

// Site paths are relative to kSiteKey: "" names that key itself, and "Work\Mirror" the key two
// levels below it.
std::string KeyOfPath(const std::string& path)
{
    return path.empty() ? CSiteStorage::kSiteKey : std::string(CSiteStorage::kSiteKey) + "\\" + path;
}

std::string StripBackslashes(const std::string& path) { return sitetext::Trim(path, "\\"); }

std::string StripLeadingBackslashes(const std::string& path)
{
    // A path made up of backslashes alone becomes "", the root of the sites.
    const std::size_t first = path.find_first_not_of('\\');
    return first == std::string::npos ? std::string() : path.substr(first);
}

std::string JoinPath(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path + "\\" + name;
}

std::string LastPathPart(const std::string& path)
{
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A text value of an open key through a buffer of `size` bytes; "" when it is missing or
// does not fit.
std::string ReadText(HKEY key, const std::string& name, DWORD size)
{
    std::vector<BYTE> buffer(size, 0);
    DWORD length = size;
    if (RegQueryValueEx(key, name, nullptr, buffer.data(), &length) != ERROR_SUCCESS || length >= size)
        return {};
    // The length may or may not count a terminator, so the text ends at the first NUL or, without
    // one, after the bytes read.
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       strnlen(reinterpret_cast<const char*>(buffer.data()), length));
}

// Opens the key of a site path under HKEY_CURRENT_USER, else under HKEY_LOCAL_MACHINE;
// `root` receives the hive that opened.
bool OpenSiteKey(const std::string& path, CRegistryKey& key, HKEY& root)
{
    // The first hive that has the key wins and the two are not merged: sub-keys are then listed
    // from that one key. When neither hive has it, `root` keeps the caller's value.
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        if (key.Open(hive, KeyOfPath(path)) == ERROR_SUCCESS) {
            root = hive;
            return true;
        }
    }
    return false;
}

std::vector<std::string> SubKeyNames(HKEY key)
{
    // The names are gathered before the caller acts on them, so a recursive walk does not depend
    // on a running enumeration index. Any error ends the list, not just the end of the keys.
    std::vector<std::string> names;
    std::string name;
    for (DWORD index = 0; RegEnumKey(key, index, &name) == ERROR_SUCCESS; ++index)
        names.push_back(name);
    return names;
}

// A value outside the range becomes 0 rather than the nearest limit: 30 hours with limits -24 and
// 24 gives 0, not 24.
int InRange(int value, int low, int high) { return value >= low && value <= high ? value : 0; }

// The least a record needs to count as a site. The readers turn anything else into nullopt, and
// the walks then pass over it without a report.
bool Acceptable(const CSiteEntry& site) { return !site.m_Host.empty() && site.m_nPort != 0 && site.m_nLogontype != -1; }

void ReportSaveFailure() { ShowMessageBox(resources::LoadString(kSitesNotSaved), MB_OK | MB_ICONERROR); }

// The children of the document's current element, from the first, until `visit` says stop.
template <typename Visit>
void ForEachChild(CXmlDocument& document, Visit visit)
{
    document.m_ChildPos = 0; // search the level from its first child again
    while (document.FindChildElement()) {
        // Stopping here leaves m_ChildPos on the element just visited; SelectElementOf relies on
        // that to work on the child it found.
        if (!visit(document.GetElementNameAt(document.m_ChildPos)))
            return;
    }
}

bool EnterSites(CXmlDocument& document)
{
    // The document keeps its position between uses, so the search must start from a reset. On
    // success the current element is Sites and its children are the top level of the tree.
    document.ResetPosition();
    return document.FindChildElement("Sites") && document.EnterElement();
}

SitePasswordPrompt& PasswordPrompt()
{
    // Created at first use and empty until SetPasswordPrompt fills it; AskPassword tests for that.
    static SitePasswordPrompt prompt;
    return prompt;
}

} // namespace

// ---- registry access ---------------------------------------------------------------------

std::string CSiteStorage::GetRegistryValue(HKEY root, const std::string& path, const std::string& name)
{
    // A missing key, a missing value and a text too long for the buffer all come back as "", so
    // callers cannot tell them apart.
    CRegistryKey key;
    if (key.Open(root, KeyOfPath(path)) != ERROR_SUCCESS)
        return {};
    return ReadText(key.Get(), name, kValueBuffer);
}

bool CSiteStorage::SetRegistryValue(const std::string& path, const std::string& name, const std::string& text)
{
    CRegistryKey key;
    // Writes go to the user's hive even when the site was read from HKEY_LOCAL_MACHINE. From then
    // on OpenSiteKey finds the user's key first.
    if (key.Create(HKEY_CURRENT_USER, KeyOfPath(StripLeadingBackslashes(path))) != ERROR_SUCCESS)
        return false;
    // The size counts the terminating NUL. An empty `name` sets the key's default value, which is
    // where the folder mark lives.
    return RegSetValueEx(key.Get(), name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

// Takes a full key path below HKEY_CURRENT_USER, as KeyOfPath builds it, not a site path. Sub-keys
// go first, depth first, and the key itself last.
LONG CSiteStorage::DeleteRegistryTree(const std::string& keyPath)
{
    CRegistryKey key;
    const LONG opened = key.Open(HKEY_CURRENT_USER, keyPath);
    if (opened != ERROR_SUCCESS)
        return opened;
    std::string name;
    // The index stands still after a deletion because the remaining sub-keys move down: with A and
    // B, removing A at 0 makes B the new 0. Advancing each time would skip B.
    for (DWORD index = 0; RegEnumKey(key.Get(), index, &name) == ERROR_SUCCESS;) {
        if (DeleteRegistryTree(keyPath + "\\" + name) != ERROR_SUCCESS)
            ++index; // a sub-key that stays is passed over
    }
    // The handle is closed before the key it refers to is deleted.
    key.Close();
    return RegDeleteKey(HKEY_CURRENT_USER, keyPath);
}

// ---- one site ----------------------------------------------------------------------------

bool CSiteStorage::IsSecureMode() { return StoredInt(CSettingsStore::GetText(OPTION_RUNINSECUREMODE)) != 0; }

// The site's account as CPasswordStore names it; a site that keeps no password (its own
// choice or the secure mode) remembers none.
CServerInfo CSiteStorage::PasswordIdentity(const CSiteEntry& site)
{
    CServerInfo server;
    server.m_Host = site.m_Host;
    server.m_nPort = site.m_nPort;
    server.m_User = site.m_User;
    server.m_Pass = site.m_Pass;
    // Either reason is enough, so the secure mode overrides a site that would keep its password.
    server.m_bDontRememberPass = site.m_bDontSavePass || IsSecureMode() ? 1 : 0;
    return server;
}

std::string CSiteStorage::StoredPassword(const CSiteEntry& site)
{
    // Such a site is written with an empty password, whatever m_Pass holds in memory at the time.
    if (site.m_bDontSavePass || IsSecureMode())
        return {};
    return CPasswordStore::StoredForm(PasswordIdentity(site));
}

std::optional<CSiteEntry> CSiteStorage::ReadRegistrySite(HKEY root, const std::string& path)
{
    auto text = [&](const char* name) { return GetRegistryValue(root, path, name); };
    auto number = [&](const char* name) { return StoredInt(text(name)); };
    CSiteEntry site;
    site.m_Host = text("Host");
    site.m_nPort = number("Port");
    site.m_User = text("User");
    site.m_Account = text("Account");
    // The registry holds the logon type one higher than memory does: a stored 2 reads as 1, and a
    // stored 0 as -1, which Acceptable refuses. WriteRegistrySite adds the 1 back.
    site.m_nLogontype = number("Logontype") - 1;
    site.m_RemoteDir = text("Remote Dir");
    site.m_LocalDir = text("Local Dir");
    site.m_bFwBypass = number("FW Bypass");
    site.m_bDontSavePass = number("Dont Save Pass");
    site.m_nServerType = number("Server Type");
    site.m_nPasvMode = number("Pasv Mode");
    site.m_nTimeZoneHours = InRange(number("Time Zone Offset"), -24, 24);
    site.m_nTimeZoneMinutes = InRange(number("Time Zone Offset Minutes"), -59, 59);
    site.m_nUTF8 = InRange(number("UTF8"), 0, 2);
    site.m_Comments = text("Comments");
    // The whole path serves as the name here. LoadRegistrySites replaces it with the last part,
    // while GetSiteByPath and GetDefaultRegistrySite hand it on as it is.
    site.m_Name = path;
    // Must come after host, port, user and the save choice are filled in, because PasswordIdentity
    // builds the account from them.
    site.m_Pass = CPasswordStore::Password(PasswordIdentity(site), text("Pass"));
    if (!Acceptable(site))
        return std::nullopt;
    return site;
}

std::optional<CSiteEntry> CSiteStorage::ReadXmlSite(const CXmlDocument& document)
{
    // Reads attributes of the current child without moving the document, so a walk can go on to
    // the next sibling afterwards.
    auto text = [&](const char* name) { return document.GetChildAttribute(name); };
    auto number = [&](const char* name) { return StoredInt(text(name)); };
    CSiteEntry site;
    site.m_Host = text("Host");
    site.m_nPort = number("Port");
    site.m_User = text("User");
    site.m_Account = text("Account");
    // Unlike the registry, the XML store holds the logon type as it is in memory, without the
    // shift by one.
    site.m_nLogontype = number("Logontype");
    site.m_RemoteDir = text("RemoteDir");
    site.m_LocalDir = text("LocalDir");
    site.m_bFwBypass = number("FWBypass");
    site.m_bDontSavePass = number("DontSavePass");
    site.m_nServerType = number("ServerType");
    site.m_Name = text("Name");
    site.m_nPasvMode = number("PasvMode");
    site.m_nTimeZoneHours = InRange(number("TimeZoneOffset"), -24, 24);
    site.m_nTimeZoneMinutes = InRange(number("TimeZoneOffsetMinutes"), -59, 59);
    site.m_nUTF8 = InRange(number("UTF8"), 0, 2);
    site.m_Comments = text("Comments");
    // Last for the same reason as in ReadRegistrySite: the account is built from fields read
    // above.
    site.m_Pass = CPasswordStore::Password(PasswordIdentity(site), text("Pass"));
    if (!Acceptable(site))
        return std::nullopt;
    return site;
}

bool CSiteStorage::WriteRegistrySite(const std::string& sitePath, const CSiteEntry& site)
{
    const std::string path = StripLeadingBackslashes(sitePath);
    // These names must match those in ReadRegistrySite, spaces included; the XML attributes are
    // spelled without spaces. "Default Site" is not part of the record and is written by
    // WriteRegistryLevel.
    const std::pair<const char*, std::string> values[] = {
        {"Host", site.m_Host},
        {"Port", std::to_string(site.m_nPort)},
        {"User", site.m_User},
        {"Account", site.m_Account},
        {"Remote Dir", site.m_RemoteDir},
        {"Local Dir", site.m_LocalDir},
        {"Pass", StoredPassword(site)},
        {"Logontype", std::to_string(site.m_nLogontype + 1)},
        {"FW Bypass", std::to_string(site.m_bFwBypass)},
        {"Dont Save Pass", std::to_string(site.m_bDontSavePass)},
        {"Server Type", std::to_string(site.m_nServerType)},
        {"Pasv Mode", std::to_string(site.m_nPasvMode)},
        {"Time Zone Offset", std::to_string(site.m_nTimeZoneHours)},
        {"Time Zone Offset Minutes", std::to_string(site.m_nTimeZoneMinutes)},
        {"Comments", site.m_Comments},
        {"UTF8", std::to_string(site.m_nUTF8)},
    };
    bool written = true;
    // The call stands left of && so that the remaining values are still written after one has
    // failed; the result is true when all went through.
    for (const auto& [name, text] : values)
        written = SetRegistryValue(path, name, text) && written;
    return written;
}

void CSiteStorage::WriteXmlSite(CXmlDocument& document, const CSiteEntry& site, const std::string& storedPassword)
{
    // The caller must have made the site's element the current child. Its Name and DefaultSite
    // attributes are set by SelectElementOf and WriteXmlLevel, not here.
    const int element = document.m_ChildPos;
    document.SetAttribute(element, "Host", site.m_Host);
    document.SetAttributeInt(element, "Port", site.m_nPort);
    document.SetAttribute(element, "User", site.m_User);
    document.SetAttribute(element, "Account", site.m_Account);
    document.SetAttribute(element, "RemoteDir", site.m_RemoteDir);
    document.SetAttribute(element, "LocalDir", site.m_LocalDir);
    document.SetAttribute(element, "Pass", storedPassword);
    document.SetAttributeInt(element, "Logontype", site.m_nLogontype);
    document.SetAttributeInt(element, "FWBypass", site.m_bFwBypass);
    document.SetAttributeInt(element, "DontSavePass", site.m_bDontSavePass);
    document.SetAttributeInt(element, "ServerType", site.m_nServerType);
    document.SetAttributeInt(element, "PasvMode", site.m_nPasvMode);
    document.SetAttributeInt(element, "TimeZoneOffset", site.m_nTimeZoneHours);
    document.SetAttributeInt(element, "TimeZoneOffsetMinutes", site.m_nTimeZoneMinutes);
    document.SetAttribute(element, "Comments", site.m_Comments);
    document.SetAttributeInt(element, "UTF8", site.m_nUTF8);
}

namespace {
// Shared by the walks and sticky: once set it stays so until ResetDeepFolders. StoredSiteAccounts
// therefore saves and restores it around its own walk.
bool g_DeepFoldersLeftOut = false;

// The folder depth of a registry site path: the number of its parts less one.
int PathDepth(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), '\\')); }

// True when a folder at `depth` may be entered; else notes that it is left out.
bool MayEnter(int depth)
{
    if (depth < CSiteStorage::kMaxFolderDepth)
        return true;
    CSiteStorage::NoteDeepFolderLeftOut();
    return false;
}
} // namespace

bool CSiteStorage::DeepFoldersLeftOut() { return g_DeepFoldersLeftOut; }
void CSiteStorage::ResetDeepFolders() { g_DeepFoldersLeftOut = false; }
void CSiteStorage::NoteDeepFolderLeftOut() { g_DeepFoldersLeftOut = true; }

// ---- walks -------------------------------------------------------------------------------

void CSiteStorage::LoadRegistrySites(const std::string& startPath, SiteHandle parent,
                                     const SiteWalkCallbacks& callbacks)
{
    const std::string path = StripBackslashes(startPath);
    CRegistryKey key;
    HKEY root = HKEY_CURRENT_USER;
    // A path found in neither hive yields no callbacks at all.
    if (!OpenSiteKey(path, key, root))
        return;
    // The key's default value tells folders from sites. The root counts as a folder whatever its
    // mark, which is why the tests below also look at path.empty().
    const std::string mark = ReadText(key.Get(), "", kDefaultValueBuffer);
    const std::string name = LastPathPart(path);

    if (mark != kFolderMark && !path.empty()) {
        std::optional<CSiteEntry> site = ReadRegistrySite(root, path);
        if (site) {
            site->m_Name = name;
            site->m_bFolder = 0;
            const bool isDefault = GetRegistryValue(root, path, "Default Site") == "1";
            if (callbacks.site)
                callbacks.site(name, parent, std::move(*site), isDefault);
        }
        return; // a site's sub-keys are never read
    }

    // A top folder has depth 0 and "Work\Mirror\Old" depth 2. A folder refused here gets neither a
    // folder nor a folderEnd callback.
    if (!path.empty() && !MayEnter(PathDepth(path)))
        return;
    // The callback may replace the handle with one for the new folder. Without a callback the
    // children are reported under the parent's handle.
    SiteHandle folder = parent;
    if (!path.empty() && callbacks.folder)
        callbacks.folder(name, &folder);
    for (const std::string& sub : SubKeyNames(key.Get()))
        LoadRegistrySites(JoinPath(path, sub), folder, callbacks);
    // Runs after the children, so the receiver can see whether the folder stayed empty. It also
    // runs for the root, with the name "" and the caller's own handle.
    if (callbacks.folderEnd)
        callbacks.folderEnd(name, folder);
}

void CSiteStorage::LoadXmlSites(CXmlDocument& document, SiteHandle parent, const SiteWalkCallbacks& callbacks,
                                int depth)
{
    // FindChildElement goes on from the current child, so this visits the siblings in document
    // order. Elements with other tags are passed over.
    while (document.FindChildElement()) {
        const std::string tag = document.GetElementNameAt(document.m_ChildPos);
        const std::string name = document.GetChildAttribute("Name");
        if (tag == "Folder") {
            // Skips the folder with all it contains; the search goes on with its next sibling.
            if (!MayEnter(depth))
                continue;
            SiteHandle folder = parent;
            if (callbacks.folder)
                callbacks.folder(name, &folder);
            document.EnterElement();
            LoadXmlSites(document, folder, callbacks, depth + 1);
            // Must balance EnterElement, or the outer loop would go on searching inside this
            // folder.
            document.LeaveElement();
            if (callbacks.folderEnd)
                callbacks.folderEnd(name, folder);
        } else if (tag == "Site") {
            std::optional<CSiteEntry> site = ReadXmlSite(document);
            if (site && callbacks.site) {
                site->m_bFolder = 0;
                // Any non-zero number marks the default here, while the registry walk wants
                // exactly "1".
                const bool isDefault = StoredInt(document.GetChildAttribute("DefaultSite")) != 0;
                callbacks.site(name, parent, std::move(*site), isDefault);
            }
        }
    }
}

void CSiteStorage::LoadSites(SiteHandle parent, const SiteWalkCallbacks& callbacks)
{
    CXmlDocument* document = nullptr;
    // The registry is read just when the XML store cannot be locked. A document without a Sites
    // element loads as no sites and does not fall back to it.
    if (CSettingsStore::LockXml(&document)) {
        if (EnterSites(*document))
            LoadXmlSites(*document, parent, callbacks);
        CSettingsStore::UnlockXml();
        return;
    }
    LoadRegistrySites("", parent, callbacks);
}

// ---- saving the tree ---------------------------------------------------------------------

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& path)
{
    return std::find(list.begin(), list.end(), path) != list.end();
}

void Erase(std::vector<std::string>& list, const std::string& path)
{
    // Takes out a single entry, which must be present, since erasing at end() is undefined.
    // PruneDeletedPaths checks with Contains first.
    list.erase(std::find(list.begin(), list.end(), path));
}

// Removes the Folder and Site elements below the current element whose paths are listed,
// each with the entry that named it.
void PruneDeletedPaths(CXmlDocument& document, const std::string& path, std::vector<std::string>& deleted,
                       int depth = 0)
{
    // The visitor returns false once no path is left, which ends the search early on each level.
    ForEachChild(document, [&](const std::string& tag) {
        if (tag != "Folder" && tag != "Site")
            return !deleted.empty();
        // Paths are built as in the tree: Mirror inside Work is looked up as "Work\Mirror".
        const std::string itemPath = JoinPath(path, document.GetChildAttribute("Name"));
        if (Contains(deleted, itemPath)) {
            Erase(deleted, itemPath);
            // This leaves the previous sibling as the current child, so the next search finds the
            // element that followed the removed one.
            document.RemoveChildElement();
        } else if (tag == "Folder" && depth < CSiteStorage::kMaxFolderDepth) {
            // The recursion starts its own search by setting m_ChildPos to 0, so this level's
            // place is kept here and put back after LeaveElement.
            const int folder = document.m_ChildPos;
            document.EnterElement();
            PruneDeletedPaths(document, itemPath, deleted, depth + 1);
            document.LeaveElement();
            document.m_ChildPos = folder;
        }
        return !deleted.empty();
    });
}

// Makes the current child the element of `item`: the child of that name (any case) when it
// is of the item's kind, else a new element in its place or at the end.
void SelectElementOf(CXmlDocument& document, const CSiteTreeItem& item)
{
    const char* tag = item.IsFolder() ? "Folder" : "Site";
    bool found = false;
    // Searches from the first child for each item, so stored elements keep their order whatever
    // the order of the tree.
    ForEachChild(document, [&](const std::string&) {
        found = sitetext::EqualNoCase(document.GetChildAttribute("Name"), item.m_Text);
        return !found;
    });
    // A matching element is reused with its attributes and children, so what the save does not
    // overwrite survives.
    if (found && document.GetElementNameAt(document.m_ChildPos) == tag)
        return;
    if (found)
        document.RemoveChildElement(); // the previous sibling is now the child: insert after it
    // After a removal, m_ChildPos 0 means the removed element was the first one, so the new one
    // goes in front. Otherwise it goes after the current child.
    document.AddElement(tag, {}, found && document.m_ChildPos == 0, true);
    document.SetAttribute(document.m_ChildPos, "Name", item.m_Text);
}

void WriteXmlLevel(CXmlDocument& document, const CSiteTree& tree, const CSiteTreeItem& parent, int depth = 0)
{
    if (!MayEnter(depth))
        return; // a tree that deep was not loaded from here; its elements stay as they are
    // Elements without a counterpart in the tree are left alone, because removal is the work of
    // PruneDeletedPaths. That is how sites saved by another instance meanwhile survive.
    for (const auto& child : parent.Children()) {
        SelectElementOf(document, *child);
        if (!child->IsFolder()) {
            CSiteStorage::WriteXmlSite(document, child->m_Record, CSiteStorage::StoredPassword(child->m_Record));
            document.SetAttribute(document.m_ChildPos, "DefaultSite", tree.IsDefault(child.get()) ? "1" : "0");
        }
        document.EnterElement();
        WriteXmlLevel(document, tree, *child, depth + 1);
        document.LeaveElement();
    }
}

bool WriteRegistryLevel(const CSiteTree& tree, const CSiteTreeItem& parent, const std::string& path)
{
    bool written = true;
    if (!path.empty() && !MayEnter(PathDepth(path)))
        return written;
    for (const auto& child : parent.Children()) {
        const std::string childPath = JoinPath(path, child->m_Text);
        // Children come before the folder's own mark. As in WriteRegistrySite, the calls stand
        // left of && so that one failure does not stop the rest.
        written = WriteRegistryLevel(tree, *child, childPath) && written;
        if (child->IsFolder()) {
            written = CSiteStorage::SetRegistryValue(childPath, "", kFolderMark) && written;
        } else {
            written =
                CSiteStorage::SetRegistryValue(childPath, "Default Site", tree.IsDefault(child.get()) ? "1" : "0") &&
                written;
            written = CSiteStorage::WriteRegistrySite(childPath, child->m_Record) && written;
        }
    }
    return written;
}

} // namespace

void CSiteStorage::SaveSitesToXml(CXmlDocument& document, CSiteTree& tree)
{
    document.ResetPosition();
    document.FindElement();
    // The first save to a new document finds no Sites element and adds it.
    if (!document.FindChildElement("Sites"))
        document.AddElement("Sites", {}, false, true);
    document.EnterElement();
    // Pruning moves the position about; restoring it makes WriteXmlLevel start at Sites again.
    document.SavePosition("PREDELETE");
    PruneDeletedPaths(document, "", tree.m_DeletedPaths);
    document.RestorePosition("PREDELETE");
    WriteXmlLevel(document, tree, *tree.Root());
    // The tree is empty from here on, before UnlockXml has told whether the save worked, so
    // anything needed from it must be taken earlier.
    tree.Clear();
}

bool CSiteStorage::SaveSitesToRegistry(CSiteTree& tree)
{
    platform::RegistryWriteBatch batch; // one write of the registry file for the whole tree
    // Deletions come before the writes: when Work was deleted and a new Work created, the other
    // order would remove the new one.
    for (const std::string& path : tree.m_DeletedPaths) {
        // An empty path would name kSiteKey itself and delete all of the user's sites.
        if (!path.empty())
            DeleteRegistryTree(KeyOfPath(path));
    }
    tree.m_DeletedPaths.clear();
    const bool written = WriteRegistryLevel(tree, *tree.Root(), "");
    tree.Clear();
    // Finish stands first so that the batch is completed even when a value could not be written.
    return batch.Finish() == ERROR_SUCCESS && written;
}

namespace {

// The accounts (CPasswordStore::AccountName) that sites name, and those whose password a
// site keeps.
struct SiteAccounts {
    std::map<std::string, CServerInfo> named;
    std::set<std::string> kept;
    // False when the walk left out folders too deep to enter: their sites may name any
    // account, so no password may be removed.
    bool complete = true;

    void Add(const CSiteEntry& site)
    {
        const CServerInfo identity = CSiteStorage::PasswordIdentity(site);
        const std::string account = CPasswordStore::AccountName(identity);
        // The first site to name an account supplies its identity, as emplace ignores later ones.
        // Since each kept account is also added here, `kept` is a subset of the keys of `named`.
        named.emplace(account, identity);
        if (!identity.m_bDontRememberPass && !site.m_Pass.empty())
            kept.insert(account);
    }
};

SiteAccounts StoredSiteAccounts()
{
    SiteAccounts accounts;
    SiteWalkCallbacks callbacks;
    callbacks.site = [&accounts](const std::string&, SiteHandle, CSiteEntry site, bool) {
        accounts.Add(site);
        return true;
    };
    const bool noted = CSiteStorage::DeepFoldersLeftOut(); // the GUI's, kept as it was
    // Cleared so that `complete` speaks of this walk alone. An earlier note is set again below,
    // and one made by this walk stays.
    CSiteStorage::ResetDeepFolders();
    CSiteStorage::LoadSites(nullptr, callbacks);
    accounts.complete = !CSiteStorage::DeepFoldersLeftOut();
    if (noted)
        CSiteStorage::NoteDeepFolderLeftOut();
    return accounts;
}

void AddTreeAccounts(const CSiteTreeItem& parent, SiteAccounts& accounts)
{
    for (const auto& child : parent.Children()) {
        if (child->IsFolder())
            AddTreeAccounts(*child, accounts);
        else
            accounts.Add(child->m_Record);
    }
}

// A site whose kept password was cleared (or no longer saved) takes the account's password
// out of the service too, else the stored "" would read it back at the next start. Only
// this path removes one: other records written without a password (the queue, recent
// servers, a site imported without one) leave the account's password alone.
void ForgetClearedPasswords(const SiteAccounts& before, const SiteAccounts& after)
{
    if (!before.complete)
        return;
    for (const std::string& account : before.kept) {
        // Applies to accounts still named after the save but with no site keeping a password. If
        // two sites share an account and one of them still keeps it, the password stays. Accounts
        // no longer named are left to ForgetUnnamedPasswords.
        const auto site = after.named.find(account);
        if (site != after.named.end() && after.kept.count(account) == 0)
            CPasswordStore::ForgetPassword(site->second);
    }
}

OtherAccountsLookup& OtherAccounts()
{
    // Empty until SetOtherAccountsLookup is called; without a lookup ForgetUnnamedPasswords
    // removes nothing.
    static OtherAccountsLookup lookup;
    return lookup;
}

// A kept password whose account no site names any more leaves the service only when no
// other record names the account either: the queue or a recent server may still need it.
void ForgetUnnamedPasswords(const SiteAccounts& before, const SiteAccounts& after)
{
    if (!before.complete)
        return;
    std::vector<CServerInfo> unnamed;
    for (const std::string& account : before.kept)
        if (after.named.count(account) == 0)
            unnamed.push_back(before.named.at(account));
    // Checked before the lookup and the second walk of the store, so a save that drops no account
    // pays for neither.
    if (unnamed.empty() || !OtherAccounts())
        return;
    // The first pair of parentheses fetches the stored function, the second runs it. A nullopt
    // answer means the other records are not known, so all passwords stay.
    const std::optional<std::set<std::string>> others = OtherAccounts()();
    if (!others)
        return;
    // The save merges into the stored sites: one that another instance saved since this
    // tree was read is kept there, and may name the account.
    const SiteAccounts stored = StoredSiteAccounts();
    if (!stored.complete)
        return;
    for (const CServerInfo& identity : unnamed) {
        const std::string account = CPasswordStore::AccountName(identity);
        if (others->count(account) == 0 && stored.named.count(account) == 0)
            CPasswordStore::ForgetPassword(identity);
    }
}

} // namespace

// The order matters: accounts are collected first, because the save changes the store and empties
// the tree, and passwords are removed last, once the save has succeeded.
bool CSiteStorage::SaveSites(CSiteTree& tree)
{
    SiteAccounts before;
    SiteAccounts after;
    // Without the secret service both sets stay empty, and the two Forget functions then find
    // nothing to do.
    if (CPasswordStore::UsesSecretService()) {
        CPasswordStore::ForgetCached(); // what other instances stored or removed counts
        // Loading takes and releases the XML lock itself, so this stands before the lock taken for
        // the save.
        before = StoredSiteAccounts();
        AddTreeAccounts(*tree.Root(), after);
    }
    bool saved = false;
    CXmlDocument* document = nullptr;
    if (CSettingsStore::LockXml(&document)) {
        SaveSitesToXml(*document, tree);
        // The outcome of an XML save is known just here, when the lock is given back.
        saved = CSettingsStore::UnlockXml();
        // Drops the paths that matched no stored element; pruning has already taken out the
        // others.
        tree.m_DeletedPaths.clear();
    } else {
        saved = SaveSitesToRegistry(tree);
    }
    // After a failed save the store may still hold the old sites, which need their passwords, so
    // none is removed.
    if (saved) {
        ForgetClearedPasswords(before, after);
        ForgetUnnamedPasswords(before, after);
    } else
        ReportSaveFailure();
    return saved;
}

// ---- lookups -----------------------------------------------------------------------------

namespace {

std::optional<CSiteEntry> FindDefaultXmlSite(CXmlDocument& document, int depth = 0)
{
    std::optional<CSiteEntry> found;
    // The first default in document order wins. One that ReadXmlSite refuses leaves `found` empty,
    // and the search goes on.
    while (!found && document.FindChildElement()) {
        const std::string tag = document.GetElementNameAt(document.m_ChildPos);
        if (tag == "Folder" && MayEnter(depth)) {
            document.EnterElement();
            found = FindDefaultXmlSite(document, depth + 1);
            document.LeaveElement();
        } else if (tag == "Site" && StoredInt(document.GetChildAttribute("DefaultSite")) != 0) {
            found = CSiteStorage::ReadXmlSite(document);
        }
    }
    return found;
}

// Follows a path of exact names: Folder elements for all parts but the last, a Site for it.
std::optional<CSiteEntry> FindXmlSiteByPath(CXmlDocument& document, const std::string& path)
{
    // For "Work\Mirror" the first round takes characters 0 to 3, finds the folder Work and enters
    // it. The second starts at 5 and looks for the site Mirror. The document stays inside the
    // folder, so the next user must reset the position, as EnterSites does.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        const bool last = end == std::string::npos;
        const std::string part = path.substr(start, last ? std::string::npos : end - start);
        const char* wanted = last ? "Site" : "Folder";
        bool found = false;
        // Names must match exactly here, case included, while SelectElementOf ignores case.
        while (!found && document.FindChildElement(wanted))
            found = document.GetChildAttribute("Name") == part;
        if (!found)
            return std::nullopt;
        if (last)
            return CSiteStorage::ReadXmlSite(document);
        document.EnterElement();
        start = end + 1;
    }
}

std::string NormalizeSitePath(std::string path)
{
    path = StripBackslashes(path);
    // Shortens each run of backslashes one at a time: three in a row become two, then one. An
    // empty part between two separators would otherwise match no folder name.
    for (std::size_t at = path.find("\\\\"); at != std::string::npos; at = path.find("\\\\"))
        path.erase(at, 1);
    return path;
}

} // namespace

std::optional<CSiteEntry> CSiteStorage::GetDefaultSite()
{
    CXmlDocument* document = nullptr;
    if (CSettingsStore::LockXml(&document)) {
        std::optional<CSiteEntry> site;
        // When the XML store is in use but names no default, the answer is nullopt; the registry
        // is not asked. No password is asked for either, unlike in GetSiteByPath.
        if (EnterSites(*document))
            site = FindDefaultXmlSite(*document);
        CSettingsStore::UnlockXml();
        return site;
    }
    return GetDefaultRegistrySite("");
}

std::optional<CSiteEntry> CSiteStorage::GetDefaultRegistrySite(const std::string& path)
{
    CRegistryKey key;
    HKEY root = HKEY_CURRENT_USER;
    if (!OpenSiteKey(path, key, root))
        return std::nullopt;
    // A site ends the descent: it is either the default or a dead end, and its sub-keys are not
    // searched.
    if (ReadText(key.Get(), "", kDefaultValueBuffer) != kFolderMark && !path.empty()) {
        std::optional<CSiteEntry> site = ReadRegistrySite(root, path);
        if (site && GetRegistryValue(root, path, "Default Site") == "1")
            return site;
        return std::nullopt;
    }
    if (!path.empty() && !MayEnter(PathDepth(path)))
        return std::nullopt;
    for (const std::string& sub : SubKeyNames(key.Get())) {
        // The first default in enumeration order ends the whole search.
        if (std::optional<CSiteEntry> site = GetDefaultRegistrySite(JoinPath(path, sub)))
            return site;
    }
    return std::nullopt;
}

std::optional<CSiteEntry> CSiteStorage::GetSiteByPath(const std::string& sitePath)
{
    const std::string path = NormalizeSitePath(sitePath);
    if (path.empty())
        return std::nullopt;
    std::optional<CSiteEntry> site;
    CXmlDocument* document = nullptr;
    if (CSettingsStore::LockXml(&document)) {
        if (EnterSites(*document))
            site = FindXmlSiteByPath(*document, path);
        // Unlocked before CheckSitePassword, so the store is not held while a password prompt
        // waits for the user.
        CSettingsStore::UnlockXml();
    } else {
        CRegistryKey key;
        HKEY root = HKEY_CURRENT_USER;
        if (OpenSiteKey(path, key, root))
            site = ReadRegistrySite(root, path);
    }
    // A cancelled prompt gives the same nullopt as an unknown path. The caller gets a site with
    // its password settled, or none.
    if (!site || !CheckSitePassword(&*site))
        return std::nullopt;
    return site;
}

// ---- passwords ---------------------------------------------------------------------------

bool CSiteStorage::CheckSitePassword(CSiteEntry* site)
{
    // True means the record can be used for connecting as it now stands; folders and null are
    // refused.
    if (site == nullptr || site->m_bFolder)
        return false;
    // A Kerberos logon needs no password.
    if (site->m_bDontSavePass && IsGssServerHost(site->m_Host))
        return true;
    // Logon types 1 and 2 are the ones that may lead to the prompt.
    if (site->m_nLogontype != 1 && site->m_nLogontype != 2)
        return true;
    // The site keeps its password, so the one loaded is used as it is, even when empty.
    if (!site->m_bDontSavePass && !IsSecureMode())
        return true;
    std::optional<std::string> password = AskPassword();
    if (!password)
        return false;
    // The answer goes into the caller's record alone; nothing is written to the store here.
    site->m_Pass = *password;
    return true;
}

void CSiteStorage::SetOtherAccountsLookup(OtherAccountsLookup lookup) { OtherAccounts() = std::move(lookup); }

void CSiteStorage::SetPasswordPrompt(SitePasswordPrompt prompt) { PasswordPrompt() = std::move(prompt); }

std::optional<std::string> CSiteStorage::AskPassword()
{
    // With no prompt installed the result is the same as a cancelled one, so CheckSitePassword
    // fails for a site that needs an answer.
    if (!PasswordPrompt())
        return std::nullopt;
    return PasswordPrompt()();
}
