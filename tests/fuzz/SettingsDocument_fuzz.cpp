// Feeds arbitrary settings documents to the readers above the XML layer: the site tree
// (Sites), the recent servers (RecentServers) and the transfer queue (TransferQueue, read
// through the queue's import). Trees thousands of levels deep come from the repeating form
// of FuzzSupport.h. Beyond memory safety it checks that every site and server handed out
// has a host and a port from 1 to 65535, that no folder ends that did not begin, and that
// every queue item imported is valid and safe: no open mode, an absolute local path
// without "." or "..".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/SettingsStore.h"
#include "core/XmlDocument.h"
#include "dialogs/SiteStorage.h"
#include "queue/QueuePersistence.h"

using fuzzsupport::Check;

namespace {

void WalkSites(CXmlDocument& document)
{
    document.ResetPosition();
    if (!document.FindChildElement("Sites") || !document.EnterElement())
        return;
    std::vector<int> folders{0}; // the handles of the folders entered, the root first
    int nextFolder = 1;
    SiteWalkCallbacks callbacks;
    callbacks.site = [](const std::string&, SiteHandle, CSiteEntry site, bool) {
        Check(!site.m_Host.empty() && site.m_nPort >= 1 && site.m_nPort <= 65535);
        return true;
    };
    callbacks.folder = [&](const std::string&, SiteHandle* handle) {
        *handle = reinterpret_cast<SiteHandle>(static_cast<std::intptr_t>(nextFolder));
        folders.push_back(nextFolder++);
        return true;
    };
    callbacks.folderEnd = [&](const std::string&, SiteHandle folder) {
        Check(folders.size() > 1 && reinterpret_cast<std::intptr_t>(folder) == folders.back());
        folders.pop_back();
        return true;
    };
    CSiteStorage::LoadXmlSites(document, nullptr, callbacks);
    Check(folders.size() == 1);
}

void ReadRecentServers(CXmlDocument& document)
{
    document.ResetPosition();
    if (!document.FindChildElement("RecentServers") || !document.EnterElement())
        return;
    for (int read = 0; read < 10;) {
        CServerInfo server;
        const int before = document.m_ChildPos;
        if (CSettingsStore::LoadServerFromXml(document, server)) {
            Check(!server.m_Host.empty() && server.m_nPort >= 1 && server.m_nPort <= 65535);
            ++read;
        } else if (document.m_ChildPos == before) {
            break;
        }
    }
}

void ImportQueue(const std::string& text)
{
    const std::string path = fuzzsupport::ConfigFolder() + "queue.xml";
    fuzzsupport::WriteFile(path, text);
    std::vector<CStoredQueueItem> items;
    std::vector<std::string> refused;
    bool isText = false;
    CQueuePersistence::Import(path, items, refused, isText);
    for (const CStoredQueueItem& item : items) {
        Check(item.openMode == 0);
        Check(CQueuePersistence::IsSafeLocalPath(item.transfer.m_LocalFile));
        Check(CQueuePersistence::IsValid(item.transfer));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = fuzzsupport::Expand(data, size, 30'000);
    CXmlDocument document;
    if (document.SetText(text)) {
        WalkSites(document);
        ReadRecentServers(document);
    }
    ImportQueue(text);
    return 0;
}
