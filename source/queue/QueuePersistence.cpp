#include "queue/QueuePersistence.h"

#include "queue/QueueItem.h"

#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"
#include "core/StoredNumber.h"
#include "core/XmlDocument.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

using platform::HKEY;
using platform::HKEY_CURRENT_USER;

bool KeepsPassword(const CServerInfo& server)
{
    return !server.m_bDontRememberPass && CSettingsStore::GetNumber(OPTION_RUNINSECUREMODE) == 0;
}

CServerInfo StoredServer(const CServerInfo& server, bool withPassword)
{
    CServerInfo stored = server;
    if (!withPassword)
        stored.m_Pass.clear();
    return stored;
}

int CountSubkeys(HKEY key)
{
    int count = 0;
    std::string name;
    while (platform::RegEnumKey(key, static_cast<platform::DWORD>(count), &name) == platform::ERROR_SUCCESS)
        ++count;
    return count;
}

void SaveToRegistry(const std::vector<const CQueueItem*>& items)
{
    platform::RegistryWriteBatch batch; // one write of the registry file for the whole queue
    HKEY queueKey = 0;
    int number = 0;
    if (platform::RegOpenKey(HKEY_CURRENT_USER, CQueuePersistence::kRegistryKey, &queueKey) ==
        platform::ERROR_SUCCESS) {
        number = CountSubkeys(queueKey);
        platform::RegCloseKey(queueKey);
    }
    for (const CQueueItem* item : items) {
        HKEY key = 0;
        const std::string name = std::string(CQueuePersistence::kRegistryKey) + "\\" + std::to_string(number++);
        if (platform::RegCreateKeyEx(HKEY_CURRENT_USER, name, &key) != platform::ERROR_SUCCESS)
            continue;
        CSettingsStore::WriteRegistryString(key, "Localfile", item->m_LocalFile);
        CSettingsStore::WriteRegistryInt64(key, "Size", item->m_nSize);
        CSettingsStore::WriteRegistryString(key, "Remotefile", item->m_RemoteFile);
        CSettingsStore::WriteRegistryString(key, "Remotepath", item->m_RemotePath.Serialize());
        CSettingsStore::WriteRegistryInt64(key, "Transfer mode", item->m_nTransferMode);
        CSettingsStore::WriteRegistryInt64(key, "Get", item->m_bDownload);
        CSettingsStore::WriteRegistryInt64(key, "Retry Count", item->m_nRetryCount);
        CSettingsStore::WriteRegistryInt64(key, "Open", item->m_nOpenMode);
        CSettingsStore::SaveServerToRegistry(key, StoredServer(item->m_Server, KeepsPassword(item->m_Server)));
        platform::RegCloseKey(key);
    }
}

// Reads one numbered item key; false when its server cannot be read.
bool ReadRegistryItem(HKEY key, CStoredQueueItem& item)
{
    CTransferFileInfo& transfer = item.transfer;
    transfer.m_LocalFile = CSettingsStore::ReadRegistryString(key, "Localfile");
    transfer.m_RemoteFile = CSettingsStore::ReadRegistryString(key, "Remotefile");
    if (!transfer.m_RemotePath.Deserialize(CSettingsStore::ReadRegistryString(key, "Remotepath")))
        transfer.m_RemotePath = CRemotePath();
    transfer.m_nTransferMode = CSettingsStore::ReadRegistryInt(key, "Transfer mode");
    transfer.m_bDownload = CSettingsStore::ReadRegistryInt(key, "Get");
    transfer.m_nSize = CSettingsStore::ReadRegistryInt64(key, "Size");
    item.retryCount = CSettingsStore::ReadRegistryInt(key, "Retry Count");
    item.openMode = CSettingsStore::ReadRegistryInt(key, "Open");
    return CSettingsStore::LoadServerFromRegistry(key, transfer.m_Server);
}

// Reads and deletes the key `name` below the queue key. Gives false when the registry
// load must end (a server that cannot be read).
bool TakeRegistryItem(HKEY queueKey, const std::string& name, std::vector<CStoredQueueItem>& loaded, int& bad,
                      bool& deleted)
{
    HKEY key = 0;
    deleted = false;
    if (platform::RegOpenKey(queueKey, name, &key) != platform::ERROR_SUCCESS)
        return false;
    CStoredQueueItem item;
    const bool serverRead = ReadRegistryItem(key, item);
    platform::RegCloseKey(key);
    if (serverRead) {
        if (CQueuePersistence::IsValid(item.transfer))
            loaded.push_back(std::move(item));
        else
            ++bad;
    }
    deleted = platform::RegDeleteKey(queueKey, name) == platform::ERROR_SUCCESS;
    return serverRead;
}

void LoadFromRegistry(std::vector<CStoredQueueItem>& loaded, int& bad)
{
    platform::RegistryWriteBatch batch; // the items taken are deleted in one write
    HKEY queueKey = 0;
    if (platform::RegOpenKey(HKEY_CURRENT_USER, CQueuePersistence::kRegistryKey, &queueKey) != platform::ERROR_SUCCESS)
        return;
    bool deleted = false;
    bool goOn = true;
    for (int n = 0; goOn; ++n) {
        HKEY probe = 0;
        if (platform::RegOpenKey(queueKey, std::to_string(n), &probe) != platform::ERROR_SUCCESS)
            break;
        platform::RegCloseKey(probe);
        goOn = TakeRegistryItem(queueKey, std::to_string(n), loaded, bad, deleted);
        if (!goOn)
            platform::RegCloseKey(queueKey);
        if (!goOn)
            return;
    }
    std::string name;
    for (platform::DWORD i = 0; platform::RegEnumKey(queueKey, i, &name) == platform::ERROR_SUCCESS;) {
        if (!TakeRegistryItem(queueKey, name, loaded, bad, deleted))
            break;
        if (!deleted)
            ++i;
    }
    platform::RegCloseKey(queueKey);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

bool CQueuePersistence::IsValid(const CTransferFileInfo& transfer)
{
    return !transfer.m_LocalFile.empty() && !transfer.m_RemoteFile.empty() && !transfer.m_RemotePath.IsEmpty();
}

bool CQueuePersistence::IsSafeLocalPath(const std::string& path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' || path.find('\0') != std::string::npos)
        return false;
    std::istringstream segments(path.substr(1));
    std::string segment;
    while (std::getline(segments, segment, '/'))
        if (segment.empty() || segment == "." || segment == "..")
            return false;
    return true;
}

void CQueuePersistence::WriteItem(CXmlDocument& document, const CQueueItem& item, bool exportForm, bool withPassword)
{
    document.AddElement("QueueItem", {}, false, true);
    document.EnterElement();
    document.AddElement("File", {}, false, true);
    document.SetAttribute(document.m_ChildPos, "Localfile", item.m_LocalFile);
    document.SetAttributeInt64(document.m_ChildPos, "Size", item.m_nSize);
    document.SetAttribute(document.m_ChildPos, "Remotefile", item.m_RemoteFile);
    document.SetAttribute(document.m_ChildPos, "Remotepath", item.m_RemotePath.Serialize());
    document.AddElement("Data", {}, false, true);
    document.SetAttributeInt(document.m_ChildPos, "Transfermode", item.m_nTransferMode);
    document.SetAttributeInt(document.m_ChildPos, "Get", exportForm ? (item.m_bDownload ? 1 : 0) : item.m_bDownload);
    document.SetAttributeInt(document.m_ChildPos, "RetryCount", item.m_nRetryCount);
    document.SetAttributeInt(document.m_ChildPos, "Open", item.m_nOpenMode);
    CSettingsStore::SaveServerToXml(document, StoredServer(item.m_Server, withPassword));
    document.LeaveElement();
}

// Reads the QueueItem the position stands on (as child); false when File, Data or the
// server is missing. With anyOrder each child is looked for among all children.
bool CQueuePersistence::ReadItem(CXmlDocument& document, bool anyOrder, CStoredQueueItem& item)
{
    document.EnterElement();
    bool read = false;
    CTransferFileInfo& transfer = item.transfer;
    if (document.FindChildElement("File")) {
        transfer.m_LocalFile = document.GetChildAttribute("Localfile");
        transfer.m_RemoteFile = document.GetChildAttribute("Remotefile");
        if (!transfer.m_RemotePath.Deserialize(document.GetChildAttribute("Remotepath")))
            transfer.m_RemotePath = CRemotePath();
        transfer.m_nSize = StoredInt64(document.GetChildAttribute("Size"));
        if (anyOrder)
            document.m_ChildPos = 0;
        if (document.FindChildElement("Data")) {
            item.retryCount = StoredInt(document.GetChildAttribute("RetryCount"));
            transfer.m_nTransferMode = StoredInt(document.GetChildAttribute("Transfermode"));
            transfer.m_bDownload = StoredInt(document.GetChildAttribute("Get"));
            item.openMode = StoredInt(document.GetChildAttribute("Open"));
            if (anyOrder)
                document.m_ChildPos = 0;
            read = CSettingsStore::LoadServerFromXml(document, transfer.m_Server);
        }
    }
    document.LeaveElement();
    return read;
}

void CQueuePersistence::Save(const std::vector<const CQueueItem*>& items)
{
    platform::CNamedMutex mutex(kMutexName);
    CXmlDocument* document = nullptr;
    if (!CSettingsStore::LockXml(&document)) {
        SaveToRegistry(items);
        return;
    }
    document->ResetPosition();
    if (!document->FindChildElement("TransferQueue"))
        document->AddElement("TransferQueue", {}, false, true);
    document->EnterElement();
    // After the items an earlier instance stored.
    while (document->FindChildElement()) {
    }
    for (const CQueueItem* item : items)
        WriteItem(*document, *item, false, KeepsPassword(item->m_Server));
    CSettingsStore::UnlockXml();
}

std::string CQueuePersistence::AsideFileName()
{
    return FolderOf(CSettingsStore::GetXmlFileName()) + "Transfer Queue (not loaded).xml";
}

void CQueuePersistence::Load(std::vector<CStoredQueueItem>& loaded, int& failures, int& badRegistryItems)
{
    failures = 0;
    badRegistryItems = 0;
    platform::CNamedMutex mutex(kMutexName);
    CXmlDocument* document = nullptr;
    if (CSettingsStore::LockXml(&document)) {
        document->ResetPosition();
        if (document->FindChildElement("TransferQueue")) {
            const std::string before = document->GetText();
            document->EnterElement();
            while (document->FindChildElement("QueueItem")) {
                CStoredQueueItem item;
                if (!ReadItem(*document, false, item)) {
                    ++failures; // kept aside below, with the rest of what was stored
                    continue;
                }
                if (IsValid(item.transfer))
                    loaded.push_back(std::move(item));
                else
                    ++failures;
            }
            document->LeaveElement();
            document->RemoveChildElement();
            // What could not be restored is not lost: the stored copy as it was goes
            // into a file of its own, which the import reads.
            CXmlDocument aside;
            if (failures > 0 && aside.SetText(before)) {
                std::string path = AsideFileName();
                for (int n = 2; ::access(path.c_str(), F_OK) == 0; ++n)
                    path = FolderOf(CSettingsStore::GetXmlFileName()) + "Transfer Queue (not loaded " +
                           std::to_string(n) + ").xml";
                aside.SaveFile(path, 0600);
            }
        }
        CSettingsStore::UnlockXml();
    }
    LoadFromRegistry(loaded, badRegistryItems);
}

bool CQueuePersistence::Export(const std::string& path, const std::vector<const CQueueItem*>& items, bool withPasswords)
{
    CXmlDocument document;
    document.SetText();
    document.AddElement("Morovanta");
    document.AddElement("TransferQueue", {}, false, true);
    document.EnterElement();
    for (const CQueueItem* item : items)
        WriteItem(document, *item, true, withPasswords);
    return document.SaveFile(path, 0600);
}

namespace {

struct CTextBlock {
    CStoredQueueItem item;
    bool any = false;
};

// One line of a text import; false on a value that ends the import.
bool ReadTextLine(const std::string& line, CTextBlock& block)
{
    auto starts = [&line](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    auto rest = [&line](const char* prefix) { return line.substr(std::char_traits<char>::length(prefix)); };
    CTransferFileInfo& transfer = block.item.transfer;
    block.any = true;
    if (starts("Transfer type: ")) {
        const std::string value = rest("Transfer type: ");
        if (value != "Upload" && value != "Download")
            return false;
        transfer.m_bDownload = value == "Download" ? 1 : 0;
    } else if (starts("Local file: ")) {
        transfer.m_LocalFile = rest("Local file: ");
    } else if (starts("Size: ")) {
        transfer.m_nSize = StoredInt64(rest("Size: "));
    } else if (starts("Remote file: ")) {
        transfer.m_RemoteFile = rest("Remote file: ");
    } else if (starts("Remote path: ")) {
        if (!transfer.m_RemotePath.Deserialize(rest("Remote path: ")))
            return false;
    } else if (starts("Transfer mode: ")) {
        transfer.m_nTransferMode = StoredInt(rest("Transfer mode: "));
    } else if (starts("Server Type: ")) {
        transfer.m_Server.m_nServerType = StoredInt(rest("Server Type: "));
    } else if (starts("Host: ")) {
        transfer.m_Server.m_Host = rest("Host: ");
    } else if (starts("Port: ")) {
        transfer.m_Server.m_nPort = StoredInt(rest("Port: "));
    } else if (starts("User: ")) {
        transfer.m_Server.m_User = rest("User: ");
    } else if (starts("Pass: ")) {
        transfer.m_Server.m_Pass = DescramblePassword(rest("Pass: "));
    } else if (starts("Firewall Bypass: ")) {
        transfer.m_Server.m_bFirewallBypass = StoredInt(rest("Firewall Bypass: "));
    } else if (starts("Open after transfer: ")) {
        block.item.openMode = StoredInt(rest("Open after transfer: "));
    }
    return true;
}

bool AcceptedBlock(const CStoredQueueItem& item)
{
    const CTransferFileInfo& t = item.transfer;
    return !t.m_LocalFile.empty() && !t.m_RemoteFile.empty() && !t.m_Server.m_Host.empty() &&
           !t.m_Server.m_User.empty() && !t.m_RemotePath.IsEmpty() && t.m_Server.m_nPort >= 1 &&
           t.m_Server.m_nPort <= 65535;
}

CTextBlock NewTextBlock()
{
    CTextBlock block;
    block.item.transfer.m_bDownload = 1;
    block.item.transfer.m_nSize = -1;
    block.item.transfer.m_nTransferMode = 0;
    block.item.transfer.m_Server.m_nServerType = SERVERTYPE_FTP;
    block.item.transfer.m_Server.m_nPort = 0;
    return block;
}

// Imported items never run anything after the transfer and never write through a
// relative or dotted local path.
bool MakeSafe(CStoredQueueItem& item)
{
    item.openMode = OPENMODE_NONE;
    return CQueuePersistence::IsSafeLocalPath(item.transfer.m_LocalFile);
}

} // namespace

CQueuePersistence::ImportResult CQueuePersistence::Import(const std::string& path, std::vector<CStoredQueueItem>& items,
                                                          int& refused, bool& isText)
{
    refused = 0;
    isText = false;
    CXmlDocument document;
    if (document.LoadFile(path) && document.HasRootElement()) {
        document.ResetPosition();
        if (!document.FindChildElement("TransferQueue"))
            return ImportResult::NoQueue;
        document.EnterElement();
        while (document.FindChildElement("QueueItem")) {
            CStoredQueueItem item;
            if (!ReadItem(document, true, item))
                continue;
            if (IsValid(item.transfer) && MakeSafe(item))
                items.push_back(std::move(item));
            else
                ++refused;
        }
        return ImportResult::Ok;
    }
    isText = true;
    std::ifstream file(path);
    if (!file)
        return ImportResult::NotOpened;
    CTextBlock block = NewTextBlock();
    auto finish = [&]() {
        if (!block.any)
            return true;
        if (!AcceptedBlock(block.item))
            return false;
        if (MakeSafe(block.item))
            items.push_back(block.item);
        else
            ++refused;
        block = NewTextBlock();
        return true;
    };
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            if (!finish())
                return ImportResult::TextError;
            continue;
        }
        if (!ReadTextLine(line, block))
            return ImportResult::TextError;
    }
    return finish() ? ImportResult::Ok : ImportResult::TextError;
}
