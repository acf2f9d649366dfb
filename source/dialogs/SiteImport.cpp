/*
 * Reads a file into the site tree, trying it as XML first and as plain text when it does not load
 * as XML. Text is split into lines, and the first line of each group decides whether it is taken
 * as a single address or as a block of keys. The XML and text readers end in AddSite, which
 * settles the name before the site enters the tree. A failing reader returns false up to
 * ImportFile, which picks the message; sites and folders already inserted stay in the tree.
 */
#include "dialogs/SiteImport.h"

#include "StringTable.h"
#include "core/StoredNumber.h"
#include "core/XmlDocument.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/SiteTree.h"
#include "dialogs/private/SiteText.h"
#include "platform/UserInterfaceHooks.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

using namespace platform;

namespace {

constexpr unsigned kImported = 2010;    // "The file \"%s\" was successfully imported!"
constexpr unsigned kImportError = 2107; // "Error importing the file!"
constexpr unsigned kCannotOpenInput = 2110;

// Names in the tree never hold backslashes (they separate stored paths) or double quotes.
std::string WithoutForbiddenCharacters(const std::string& name)
{
    std::string cleaned;
    for (char c : name) {
        if (c != '\\' && c != '"')
            cleaned += c;
    }
    return cleaned;
}

// The name is put into the pattern first and the number is left to UniqueChildName: for "web" the
// pattern is "web (%d)", which gives "web (2)" when "web" is taken under the same parent.
std::string UniqueSiteName(const CSiteTree& tree, const CSiteTreeItem* parent, const std::string& name)
{
    return tree.UniqueChildName(parent, name, sitetext::WithText("%s (%d)", name));
}

// Takes the site by value because its name may change here. The final name goes into the record
// before the insert, so the record and the text shown in the tree agree.
CSiteTreeItem* AddSite(CSiteTree& tree, CSiteTreeItem* parent, CSiteEntry site)
{
    site.m_Name = UniqueSiteName(tree, parent, site.m_Name);
    site.m_bFolder = 0;
    return tree.InsertSorted(parent, site.m_Name, site);
}

// The folder child of `parent` named `name` (any case), made when missing. A site of that
// name leaves no place for the folder: null.
CSiteTreeItem* FolderChild(CSiteTree& tree, CSiteTreeItem* parent, const std::string& name)
{
    CSiteTreeItem* item = tree.FindChild(parent, name);
    if (item == nullptr)
        return tree.InsertSorted(parent, name, FolderEntry(name));
    return item->IsFolder() ? item : nullptr;
}

// Accepts CR, LF and CR LF as line ends: "a\r\nb" gives "a" and "b", not an empty line between
// them. Empty lines are kept, since they separate blocks. A last line without an ending counts,
// while an ending at the very end adds no extra line.
std::vector<std::string> ReadLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// One address line; false when it is malformed.
bool ImportAddressLine(CSiteTree& tree, std::string line)
{
    CSiteEntry site;
    site.m_nPort = 0;
    // For "bob:a:b@box:2121/pub" the first slash splits off "pub", the last '@' splits off
    // "bob:a:b", whose first colon gives user "bob" and password "a:b", and the last colon in
    // "box:2121" gives the port. The order matters: the port is looked for only after the
    // credentials and their colons are gone.
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos) {
        site.m_RemoteDir = line.substr(slash + 1);
        line.erase(slash);
        if (line.empty())
            return false;
    }
    const std::size_t at = line.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = line.substr(0, at);
        // A password may hold colons; a user name cannot.
        const std::size_t colon = credentials.find(':');
        if (colon == std::string::npos)
            return false;
        site.m_User = credentials.substr(0, colon);
        site.m_Pass = credentials.substr(colon + 1);
        line.erase(0, at + 1);
    }
    const std::size_t colon = line.rfind(':');
    if (colon != std::string::npos) {
        site.m_nPort = StoredInt(line.substr(colon + 1));
        line.erase(colon);
    }
    // A missing port and a port of 0 both become 21, unlike in a block, where port 0 is refused.
    if (site.m_nPort == 0)
        site.m_nPort = 21;
    site.m_nLogontype = site.m_User.empty() ? 0 : 1;
    site.m_Host = line;
    site.m_Name = WithoutForbiddenCharacters(line);
    AddSite(tree, tree.Root(), site);
    CSiteTree::ExpandUnlessKeptClosed(tree.Root());
    return true;
}

// What has been gathered from one block so far. The folder path and the logon type flag are kept
// beside the site because ImportBlock needs them only after the last line has been read.
struct BlockFields {
    CSiteEntry site;
    std::string folder;
    bool hasLogonType = false;
};

// A successful strip leaves just the value in `line`, and a failed one leaves it untouched for the
// next test, so the chain can try one key after another. Lines with an unknown key are ignored,
// and a repeated key overwrites the earlier value.
void ApplyBlockLine(std::string line, BlockFields& block)
{
    CSiteEntry& site = block.site;
    auto strip = [&line](std::initializer_list<std::string_view> keys) {
        for (std::string_view key : keys) {
            if (CSiteImport::StripPrefix(line, key))
                return true;
        }
        return false;
    };
    if (strip({"Name: ", "Site Label:"}))
        site.m_Name = line;
    else if (strip({"Folder: "}))
        block.folder = line;
    else if (strip({"Host: ", "HostName: "}))
        site.m_Host = line;
    else if (strip({"Port: "}))
        site.m_nPort = StoredInt(line);
    else if (strip({"User: ", "User Name: ", "Username: "}))
        site.m_User = line;
    else if (strip({"Pass: ", "Password: "}))
        site.m_Pass = line;
    else if (strip({"Local Dir: ", "Default local dir: ", "Default local folder: "}))
        site.m_LocalDir = line;
    else if (strip({"Remote Dir: ", "Default remote dir: ", "Default remote folder: "}))
        site.m_RemoteDir = line;
    else if (strip({"Firewall Bypass: "}))
        site.m_bFwBypass = StoredInt(line);
    else if (strip({"Dont Save Pass: "}))
        site.m_bDontSavePass = StoredInt(line);
    else if (strip({"Server Type: "}))
        site.m_nServerType = StoredInt(line);
    else if (strip({"Comments: "}))
        site.m_Comments = line;
    else if (strip({"LogonType: "})) {
        site.m_nLogontype = StoredInt(line);
        block.hasLogonType = true;
    } else if (line == "Uses passive mode")
        site.m_nPasvMode = 1;
    else if (strip({"Protocol Type: "})) {
        if (line == "ftps")
            site.m_nServerType = SITETYPE_FTPS_IMPLICIT;
        else if (line == "ftps2")
            site.m_nServerType = SITETYPE_FTPS_EXPLICIT;
        else if (line == "ftps3")
            site.m_nServerType = SITETYPE_FTPES;
        else if (line == "sftp")
            site.m_nServerType = SITETYPE_SFTP;
    }
}

// The folder of a block's "Folder: " path, made as needed; null when a site holds a name
// the path needs for a folder.
CSiteTreeItem* BlockFolder(CSiteTree& tree, std::string path)
{
    path = sitetext::Trim(path, "\\");
    // Halves doubled backslashes. The search goes on behind the one that stays, so three in a row
    // still leave two; the empty part between those is skipped in the loop below.
    for (std::size_t at = path.find("\\\\"); at != std::string::npos; at = path.find("\\\\", at + 1))
        path.erase(at, 1);
    CSiteTreeItem* folder = tree.Root();
    folder->m_bExpanded = true;
    std::istringstream parts(path);
    std::string part;
    // An empty path yields no parts and the block lands in the root. When FolderChild returns null
    // the loop stops, but folders made for earlier parts remain.
    while (folder != nullptr && std::getline(parts, part, '\\')) {
        part = WithoutForbiddenCharacters(part);
        if (part.empty())
            continue; // an empty name would give no path of its own
        CSiteTreeItem* parent = folder;
        folder = FolderChild(tree, parent, part);
        CSiteTree::ExpandUnlessKeptClosed(parent);
    }
    return folder;
}

// The block of key lines from `index` up to an empty line; false when it is malformed.
bool ImportBlock(CSiteTree& tree, const std::vector<std::string>& lines, std::size_t& index)
{
    BlockFields block;
    block.site.m_nLogontype = -1;
    for (; index < lines.size() && !lines[index].empty(); ++index)
        ApplyBlockLine(lines[index], block);

    CSiteEntry& site = block.site;
    if (site.m_bDontSavePass)
        site.m_Pass.clear();
    site.m_Name = WithoutForbiddenCharacters(site.m_Name);
    if (site.m_Name.empty())
        site.m_Name = WithoutForbiddenCharacters(site.m_Host);
    // Without a "LogonType: " line the type follows from the user: none or "anonymous" gives 0,
    // another name gives 1. This also replaces the -1 set at the start.
    if (!block.hasLogonType)
        site.m_nLogontype = site.m_User.empty() || site.m_User == "anonymous" ? 0 : 1;
    if (site.m_nLogontype == 1 && site.m_User.empty())
        return false;
    // Checked before BlockFolder runs, so a block without a host or port creates no folders.
    if (site.m_nPort == 0 || site.m_Host.empty())
        return false;
    CSiteTreeItem* parent = BlockFolder(tree, block.folder);
    if (parent == nullptr)
        return false;
    AddSite(tree, parent, site);
    CSiteTree::ExpandUnlessKeptClosed(parent);
    return true;
}

// ImportBlock moves `index` itself and stops on the empty line or the end, whereas an address uses
// exactly one line. A block is entered on a line that is not empty, so the index advances on every
// pass.
bool ImportText(CSiteTree& tree, const std::vector<std::string>& lines)
{
    for (std::size_t index = 0; index < lines.size();) {
        const std::string& line = lines[index];
        if (line.empty()) {
            ++index;
            continue;
        }
        if (line.find(": ") != std::string::npos) {
            if (!ImportBlock(tree, lines, index))
                return false;
        } else {
            if (!ImportAddressLine(tree, line))
                return false;
            ++index;
        }
    }
    return true;
}

// Binary mode leaves the line ends as they are in the file for ReadLines to handle. An empty file
// gives an empty string, not nullopt, and then imports as zero sites.
std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Fail(unsigned message)
{
    ShowMessageBox(resources::LoadString(message), MB_OK | MB_ICONERROR);
    return false;
}

bool Succeed(CSiteTree& tree, const std::string& path)
{
    tree.Root()->m_bExpanded = true;
    if (CSiteStorage::DeepFoldersLeftOut())
        ShowMessageBox(resources::LoadString(CSiteStorage::kDeepFoldersMessage), MB_OK | MB_ICONWARNING);
    ShowMessageBox(sitetext::WithText(resources::LoadString(kImported), path), MB_OK | MB_ICONINFORMATION);
    return true;
}

} // namespace

bool CSiteImport::StripPrefix(std::string& line, std::string_view key)
{
    // A line shorter than the key compares unequal, so no length check is needed.
    if (line.compare(0, key.size(), key) != 0)
        return false;
    line.erase(0, key.size());
    return true;
}

void CSiteImport::ImportXmlFolder(CXmlDocument& document, CSiteTree& tree, CSiteTreeItem* parent, int depth)
{
    while (document.FindChildElement()) {
        const std::string tag = document.GetElementNameAt(document.m_ChildPos);
        if (tag == "Folder") {
            // Skips the folder with everything in it, but the import goes on; Succeed shows the
            // warning at the end.
            if (depth >= CSiteStorage::kMaxFolderDepth) {
                CSiteStorage::NoteDeepFolderLeftOut();
                continue;
            }
            const std::string name = WithoutForbiddenCharacters(document.GetChildAttribute("Name"));
            // A folder without a usable name gets no item of its own: its contents go straight
            // into `parent`.
            CSiteTreeItem* folder = parent;
            if (!name.empty()) {
                folder = FolderChild(tree, parent, name);
                if (folder == nullptr) { // a site has the name: the folder comes in beside it
                    const std::string unique = UniqueSiteName(tree, parent, name);
                    folder = tree.InsertSorted(parent, unique, FolderEntry(unique));
                }
            }
            // The recursion works on the same document, so each EnterElement needs its
            // LeaveElement; otherwise the outer loop would go on searching at the wrong level.
            document.EnterElement();
            ImportXmlFolder(document, tree, folder, depth + 1);
            document.LeaveElement();
            CSiteTree::ExpandUnlessKeptClosed(folder);
        } else if (tag == "Site") {
            std::optional<CSiteEntry> site = CSiteStorage::ReadXmlSite(document);
            if (!site)
                continue;
            site->m_Name = WithoutForbiddenCharacters(document.GetChildAttribute("Name"));
            if (site->m_Name.empty())
                site->m_Name = WithoutForbiddenCharacters(site->m_Host);
            CSiteTreeItem* item = AddSite(tree, parent, *site);
            if (StoredInt(document.GetChildAttribute("DefaultSite")) != 0)
                tree.SetDefaultItem(item);
        }
    }
}

bool CSiteImport::ImportFile(CSiteTree& tree, const std::string& path)
{
    CXmlDocument document;
    if (document.LoadFile(path)) {
        document.ResetPosition();
        // A file that loads as XML but has no Sites element fails here and is not tried as text.
        if (!document.FindChildElement("Sites") || !document.EnterElement())
            return Fail(kImportError);
        // The note of left-out folders is kept in CSiteStorage, outside this call, so it is reset
        // before the walk that may set it.
        CSiteStorage::ResetDeepFolders();
        ImportXmlFolder(document, tree, tree.Root());
        return Succeed(tree, path);
    }
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text)
        return Fail(kCannotOpenInput);
    if (!ImportText(tree, ReadLines(*text)))
        return Fail(kImportError);
    return Succeed(tree, path);
}
