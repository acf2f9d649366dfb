#pragma once

#include "SettingsFixture.h"
#include "core/SettingsStore.h"
#include "dialogs/SiteStorage.h"
#include "dialogs/SiteTree.h"
#include "platform/UserInterfaceHooks.h"

#include <string>
#include <vector>

namespace sitetest {

enum class Backend { Registry, SettingsFile };

inline const char* BackendName(Backend backend) { return backend == Backend::Registry ? "Registry" : "SettingsFile"; }

// A settings store in registry or settings-file mode, started afresh for each test and
// restartable, as the program is, over the same files.
class SiteStoreFixture : public testsupport::SettingsFixture {
protected:
    void StartStore(Backend backend)
    {
        backend_ = backend;
        if (backend == Backend::Registry)
            UseRegistryOnly();
        CSettingsStore::GetNumber(OPTION_USEREGISTRY);
        CSettingsStore::ChooseStorage();
    }
    // A new run of the program over the same registry and settings file.
    void Restart()
    {
        CSettingsStore::ResetForTesting();
        StartStore(backend_);
    }

    static std::vector<std::string> MessageTexts()
    {
        std::vector<std::string> texts;
        for (const platform::MessageBoxCall& call : platform::RecordedMessageBoxes())
            texts.push_back(call.text);
        return texts;
    }

    Backend backend_ = Backend::SettingsFile;
};

// A site with every field set; the password holds characters that XML and the
// address list treat specially.
inline CSiteEntry FullSite(const std::string& host)
{
    CSiteEntry site;
    site.m_Host = host;
    site.m_nPort = 2121;
    site.m_User = "alice";
    site.m_Account = "acct";
    site.m_Pass = "p:a<s&s>\"'";
    site.m_RemoteDir = "/pub/a b/";
    site.m_LocalDir = "/home/alice/down/";
    site.m_nLogontype = 2;
    site.m_bFwBypass = 1;
    site.m_nServerType = SITETYPE_FTPES;
    site.m_nPasvMode = 2;
    site.m_nTimeZoneHours = -3;
    site.m_nTimeZoneMinutes = -30;
    site.m_Comments = "first line\r\nsecond <line> & \"more\"";
    site.m_nUTF8 = 2;
    return site;
}

inline CSiteEntry PlainSite(const std::string& host)
{
    CSiteEntry site;
    site.m_Host = host;
    return site;
}

// A tree of nested folders, an empty folder and sites, with a default site deep inside.
inline void FillSampleTree(CSiteTree& tree)
{
    auto add = [&tree](CSiteTreeItem* parent, const std::string& name, CSiteEntry site) {
        site.m_Name = name;
        return tree.InsertSorted(parent, name, site);
    };
    CSiteTreeItem* work = add(tree.Root(), "Work", FolderEntry("Work"));
    CSiteTreeItem* servers = add(work, "Servers", FolderEntry("Servers"));
    add(tree.Root(), "Empty", FolderEntry("Empty"));
    tree.SetDefaultItem(add(servers, "Main", FullSite("main.example.org")));
    add(tree.Root(), "Public", PlainSite("ftp.example.org"));
    CSiteEntry asking = FullSite("ask.example.org");
    asking.m_bDontSavePass = 1;
    asking.m_Pass.clear();
    add(work, "Asks", asking);
}

// The tree as text, one item per line in display order: its path, a "/" for a folder,
// a "*" for the default site, then the site's stored fields.
inline std::string Describe(const CSiteTree& tree, const CSiteTreeItem* parent = nullptr)
{
    if (parent == nullptr)
        parent = tree.Root();
    std::string text;
    for (const auto& child : parent->Children()) {
        text += tree.PathOf(child.get());
        if (child->IsFolder()) {
            text += "/\n" + Describe(tree, child.get());
            continue;
        }
        const CSiteEntry& s = child->m_Record;
        text += tree.IsDefault(child.get()) ? "* " : " ";
        text += s.m_Name + "|" + s.m_Host + "|" + std::to_string(s.m_nPort) + "|" + s.m_User + "|" + s.m_Account + "|" +
                s.m_Pass + "|" + s.m_RemoteDir + "|" + s.m_LocalDir + "|" + std::to_string(s.m_nLogontype) + "|" +
                std::to_string(s.m_bFwBypass) + std::to_string(s.m_bDontSavePass) + "|" +
                std::to_string(s.m_nServerType) + "|" + std::to_string(s.m_nPasvMode) + "|" +
                std::to_string(s.m_nTimeZoneHours) + ":" + std::to_string(s.m_nTimeZoneMinutes) + "|" +
                std::to_string(s.m_nUTF8) + "|" + s.m_Comments + "\n";
    }
    return text;
}

inline std::string LoadedTree()
{
    CSiteTree tree;
    tree.Load();
    return Describe(tree);
}

} // namespace sitetest
