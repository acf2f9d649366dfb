/*
 * Turns the site tree into a file by walking it depth first, in child order. The address list is
 * gathered in one string, while the XML export adds elements to a document as it goes. Both ask
 * ExportedPassword what may be written for a site, and both report a failed write through Fail.
 */
#include "dialogs/SiteExport.h"

#include "StringTable.h"
#include "core/PasswordScrambler.h"
#include "core/XmlDocument.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/SiteTree.h"
#include "platform/UserInterfaceHooks.h"

using namespace platform;

namespace {

constexpr unsigned kCannotCreateOutput = 2102; // "Failed to create the output file!"

// Returns false so that callers can write "result || Fail()": the message appears when the write
// failed, and the export then returns false.
bool Fail()
{
    ShowMessageBox(resources::LoadString(kCannotCreateOutput), MB_OK | MB_ICONERROR);
    return false;
}

std::string ExportedPassword(const CSiteEntry& site, bool withPasswords)
{
    // Any one of these conditions is enough to withhold the password; callers see an empty string,
    // the same as for a site that has none.
    if (!withPasswords || site.m_bDontSavePass || CSiteStorage::IsSecureMode())
        return {};
    return site.m_Pass;
}

std::string AddressLine(const CSiteEntry& site, bool withPasswords)
{
    std::string line;
    // The colon stays when the password is withheld: user "ann" on "host" with port 2121 gives
    // "ann:@host:2121". Port 21 is left out as the default.
    if (site.m_nLogontype == 1 || site.m_nLogontype == 2)
        line = site.m_User + ":" + ExportedPassword(site, withPasswords) + "@";
    line += site.m_Host;
    if (site.m_nPort != 21)
        line += ":" + std::to_string(site.m_nPort);
    if (!site.m_RemoteDir.empty())
        line += "/" + site.m_RemoteDir;
    return line + "\r\n";
}

void AddressLines(const CSiteTreeItem& parent, bool withPasswords, std::string& text)
{
    // Appends to the caller's string, so lines from nested folders land where the folder stands
    // among its siblings.
    for (const auto& child : parent.Children()) {
        if (child->IsFolder())
            AddressLines(*child, withPasswords, text);
        else
            text += AddressLine(child->m_Record, withPasswords);
    }
}

// Expects the document to be positioned inside the element that receives this level's children.
void XmlLevel(CXmlDocument& document, const CSiteTreeItem& parent, bool withPasswords)
{
    for (const auto& child : parent.Children()) {
        if (child->IsFolder()) {
            document.AddElement("Folder", {}, false, true);
            document.SetAttribute(document.m_ChildPos, "Name", child->m_Text);
            // Entering and leaving must stay paired, or the siblings that follow would be added at
            // the wrong depth. A folder without children still gets its element, so it survives
            // the export.
            if (child->HasChildren()) {
                document.EnterElement();
                XmlLevel(document, *child, withPasswords);
                document.LeaveElement();
            }
        } else {
            document.AddElement("Site", {}, false, true);
            document.SetAttribute(document.m_ChildPos, "Name", child->m_Text);
            const std::string password = ExportedPassword(child->m_Record, withPasswords);
            // An empty password is passed on as empty and not scrambled, so a withheld one is
            // handed over like one that was never set.
            CSiteStorage::WriteXmlSite(document, child->m_Record,
                                       password.empty() ? std::string() : ScramblePassword(password));
        }
    }
}

} // namespace

bool CSiteExport::ExportUrlList(const CSiteTree& tree, const std::string& path, bool withPasswords)
{
    std::string text;
    AddressLines(*tree.Root(), withPasswords, text);
    // The list may hold passwords: a new file readable by its owner only takes the old one's
    // place, whatever the old one's mode was.
    return CXmlDocument::ReplaceFile(path, text, 0600) || Fail();
}

bool CSiteExport::ExportXml(const CSiteTree& tree, const std::string& path, bool withPasswords)
{
    CXmlDocument document;
    document.ResetPosition();
    document.AddElement("Morovanta");
    document.AddElement("Sites", {}, false, true);
    // Steps into Sites so that the top-level folders and sites become its children.
    document.EnterElement();
    XmlLevel(document, *tree.Root(), withPasswords);
    return document.SaveFile(path) || Fail();
}
