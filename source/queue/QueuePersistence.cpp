#include "queue/QueuePersistence.h"

#include "queue/QueueItem.h"
#include "queue/StoredQueueReader.h"

#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/PasswordStore.h"
#include "core/SettingsStore.h"
#include "core/StoredNumber.h"
#include "core/XmlDocument.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/UserInterfaceHooks.h"
#include "StringTable.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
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

// Writes the items as numbered keys below `path`, numbered from `first` on.
void WriteRegistryItems(const std::string& path, const std::vector<const CQueueItem*>& items, int first)
{
    int number = first;
    for (const CQueueItem* item : items) {
        HKEY key = 0;
        if (platform::RegCreateKeyEx(HKEY_CURRENT_USER, path + "\\" + std::to_string(number++), &key) !=
            platform::ERROR_SUCCESS)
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
    WriteRegistryItems(CQueuePersistence::kRegistryKey, items, number);
}

// The names of the sub-keys of `path`.
std::vector<std::string> SubkeyNames(const std::string& path)
{
    std::vector<std::string> names;
    HKEY key = 0;
    if (platform::RegOpenKey(HKEY_CURRENT_USER, path, &key) != platform::ERROR_SUCCESS)
        return names;
    std::string name;
    while (platform::RegEnumKey(key, static_cast<platform::DWORD>(names.size()), &name) == platform::ERROR_SUCCESS)
        names.push_back(name);
    platform::RegCloseKey(key);
    return names;
}

std::string InstanceQueueKey(const std::string& instance)
{
    return std::string(CQueuePersistence::kInstanceRegistryKey) + "\\" + instance;
}

// Deletes an instance's queue key with its item keys.
void DeleteInstanceQueue(const std::string& instance)
{
    const std::string path = InstanceQueueKey(instance);
    HKEY key = 0;
    if (platform::RegOpenKey(HKEY_CURRENT_USER, path, &key) != platform::ERROR_SUCCESS)
        return;
    // Always the first one: enumerating by a growing index would walk the keys each time.
    std::string name;
    while (platform::RegEnumKey(key, 0, &name) == platform::ERROR_SUCCESS &&
           platform::RegDeleteKey(key, name) == platform::ERROR_SUCCESS) {
    }
    platform::RegCloseKey(key);
    if (platform::RegOpenKey(HKEY_CURRENT_USER, CQueuePersistence::kInstanceRegistryKey, &key) ==
        platform::ERROR_SUCCESS) {
        platform::RegDeleteKey(key, instance);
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

void CQueuePersistence::AppendItemXml(std::string& xml, const CQueueItem& item, bool exportForm, bool withPassword)
{
    auto attribute = [&xml](const char* name, const std::string& value) {
        xml.append(" ").append(name).append("=\"").append(CXmlDocument::EscapeText(value, true)).append("\"");
    };
    xml.append("<QueueItem>\r\n<File");
    attribute("Localfile", item.m_LocalFile);
    attribute("Size", std::to_string(item.m_nSize));
    attribute("Remotefile", item.m_RemoteFile);
    attribute("Remotepath", item.m_RemotePath.Serialize());
    xml.append("/>\r\n<Data");
    attribute("Transfermode", std::to_string(item.m_nTransferMode));
    attribute("Get", std::to_string(exportForm ? (item.m_bDownload ? 1 : 0) : item.m_bDownload));
    attribute("RetryCount", std::to_string(item.m_nRetryCount));
    attribute("Open", std::to_string(item.m_nOpenMode));
    xml.append("/>\r\n")
        .append(CSettingsStore::ServerXml(StoredServer(item.m_Server, withPassword),
                                          exportForm ? CSettingsStore::PasswordForm::Scrambled
                                                     : CSettingsStore::PasswordForm::Settings))
        .append("\r\n</QueueItem>\r\n");
}

std::string CQueuePersistence::QueueXml(const std::vector<const CQueueItem*>& items, const std::string& owner,
                                        const std::string& before, const std::string& after, bool exportForm,
                                        bool withPasswords)
{
    std::string xml = "<TransferQueue";
    if (!owner.empty())
        xml.append(" Instance=\"").append(CXmlDocument::EscapeText(owner, true)).append("\"");
    xml.append(">\r\n").append(before);
    for (const CQueueItem* item : items)
        AppendItemXml(xml, *item, exportForm, exportForm ? withPasswords : KeepsPassword(item->m_Server));
    return xml.append(after) + "</TransferQueue>";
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

namespace {

constexpr const char* kOwnerMutexPrefix = "Morovanta Queue Owner ";
constexpr std::chrono::milliseconds kQueueLockWait{5000};

// The lock of the stored queue, waited for a bounded time: another instance holds it while
// it saves, and one that hangs must not hang this one. With `ask` the user is told what
// waits and may wait again; null when the lock did not come, and the caller then goes on
// without reading or writing the stored queue. A lock folder that cannot be used at all
// leaves the stored queue unlocked, as before.
std::unique_ptr<platform::CNamedMutex> LockStoredQueue(bool ask)
{
    for (;;) {
        auto mutex = std::make_unique<platform::CNamedMutex>(CQueuePersistence::kMutexName, kQueueLockWait);
        if (!mutex->TimedOut())
            return mutex;
        if (!ask || platform::ShowMessageBox(resources::LoadString(resources::text::kQueueLockedByAnotherInstance),
                                             platform::MB_RETRYCANCEL | platform::MB_ICONWARNING) != platform::IDRETRY)
            return nullptr;
    }
}

platform::CNamedMutex& OwnerMutex()
{
    static platform::CNamedMutex owner(kOwnerMutexPrefix + CQueuePersistence::InstanceName());
    return owner;
}

// Whether the instance `name` still runs: its owner mutex is held. The mutex of an ended
// one is taken and its lock file removed.
bool OwnerRuns(const std::string& name)
{
    if (name == CQueuePersistence::InstanceName())
        return false; // this instance's queue from before is its own to load
    platform::CNamedMutex probe(kOwnerMutexPrefix + name, platform::CNamedMutex::Wait::No);
    if (!probe.Held())
        return true;
    probe.RemoveFile();
    return false;
}

// The QueueItem children of the TransferQueue the position stands on (as child), as text.
std::string ItemsXml(CXmlDocument& document)
{
    std::string xml;
    document.EnterElement();
    while (document.FindChildElement("QueueItem"))
        xml.append(document.GetChildElementXml()).append("\r\n");
    document.LeaveElement();
    return xml;
}

// Takes the queues of ended instances (their owner mutex is free) out of the registry:
// their items, in their numbered order, go into `loaded`; `bad` counts those that could not
// be read. An instance queue is short-lived and holds only what Store wrote.
void TakeEndedInstanceQueues(std::vector<CStoredQueueItem>& loaded, int& bad)
{
    for (const std::string& instance : SubkeyNames(CQueuePersistence::kInstanceRegistryKey)) {
        if (OwnerRuns(instance))
            continue; // the live queue of another instance
        // The instance numbered its items from 0 on, without gaps.
        const std::string path = InstanceQueueKey(instance);
        for (int number = 0;; ++number) {
            HKEY key = 0;
            if (platform::RegOpenKey(HKEY_CURRENT_USER, path + "\\" + std::to_string(number), &key) !=
                platform::ERROR_SUCCESS)
                break;
            CStoredQueueItem item;
            if (ReadRegistryItem(key, item) && CQueuePersistence::IsValid(item.transfer))
                loaded.push_back(std::move(item));
            else
                ++bad;
            platform::RegCloseKey(key);
        }
        DeleteInstanceQueue(instance);
    }
}

// Replaces this instance's queue in the registry by the items loaded.
void StoreInRegistryAsOwn(const std::vector<CStoredQueueItem>& loaded)
{
    std::vector<CQueueItem> items;
    items.reserve(loaded.size());
    for (const CStoredQueueItem& stored : loaded) {
        CQueueItem item(stored.transfer);
        item.m_nRetryCount = stored.retryCount;
        item.m_nOpenMode = stored.openMode;
        items.push_back(std::move(item));
    }
    std::vector<const CQueueItem*> pointers;
    pointers.reserve(items.size());
    for (const CQueueItem& item : items)
        pointers.push_back(&item);
    DeleteInstanceQueue(CQueuePersistence::InstanceName());
    WriteRegistryItems(InstanceQueueKey(CQueuePersistence::InstanceName()), pointers, 0);
}

// Removes the root's TransferQueue children that `matches` (given the Instance attribute)
// picks, and gives back their items' text.
template <typename Matches>
std::string RemoveQueues(CXmlDocument& document, Matches matches)
{
    std::string items;
    document.ResetPosition();
    while (document.FindChildElement("TransferQueue")) {
        if (!matches(document.GetChildAttribute("Instance")))
            continue;
        items += ItemsXml(document);
        document.RemoveChildElement();
    }
    return items;
}

} // namespace

const std::string& CQueuePersistence::InstanceName()
{
    static const std::string name = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return std::to_string(::getpid()) + "-" + std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
    }();
    return name;
}

void CQueuePersistence::Save(const std::vector<const CQueueItem*>& items, const std::string& notLoaded)
{
    Save([&] { return QueueToStore{items, notLoaded}; });
}

void CQueuePersistence::Save(const std::function<QueueToStore()>& queue)
{
    const auto mutex = LockStoredQueue(true);
    if (!mutex)
        return; // what this instance stored last stays for the next start
    const auto [items, notLoaded] = queue();
    CXmlDocument* document = nullptr;
    if (!CSettingsStore::LockXml(&document)) {
        platform::RegistryWriteBatch batch; // appended and dropped in one write
        SaveToRegistry(items);
        DeleteInstanceQueue(InstanceName());
        return;
    }
    const std::string& self = InstanceName();
    RemoveQueues(*document, [&self](const std::string& owner) { return owner == self; });
    // After the items an earlier instance stored, in one new shared element.
    const std::string earlier = RemoveQueues(*document, [](const std::string& owner) { return owner.empty(); });
    if (!items.empty() || !earlier.empty() || !notLoaded.empty()) {
        document->ResetPosition();
        document->FindElement();
        document->AddElementXml(QueueXml(items, {}, earlier, notLoaded, false, false), false, true);
    }
    CSettingsStore::UnlockXml();
}

bool CQueuePersistence::Store(const std::vector<const CQueueItem*>& items, const std::string& notLoaded)
{
    // A store while the program runs asks nothing: the caller tries again later.
    OwnerMutex();
    const auto mutex = LockStoredQueue(false);
    if (!mutex)
        return false;
    CXmlDocument* document = nullptr;
    if (!CSettingsStore::LockXml(&document)) {
        platform::RegistryWriteBatch batch; // the old copy and the new one in one write
        DeleteInstanceQueue(InstanceName());
        WriteRegistryItems(InstanceQueueKey(InstanceName()), items, 0);
        return true;
    }
    const std::string& self = InstanceName();
    RemoveQueues(*document, [&self](const std::string& owner) { return owner == self; });
    if (!items.empty() || !notLoaded.empty()) {
        document->ResetPosition();
        document->FindElement();
        document->AddElementXml(QueueXml(items, self, {}, notLoaded, false, false), false, true);
    }
    CSettingsStore::UnlockXml();
    return true;
}

bool CQueuePersistence::OtherInstanceRuns()
{
    return platform::CNamedMutex::AnyHeld(kOwnerMutexPrefix, kOwnerMutexPrefix + InstanceName());
}

namespace {

// Adds the accounts of the QueueItem children of every TransferQueue below the root.
void AddDocumentAccounts(CXmlDocument& document, std::set<std::string>& accounts)
{
    document.ResetPosition();
    while (document.FindChildElement("TransferQueue")) {
        document.EnterElement();
        while (document.FindChildElement("QueueItem")) {
            document.EnterElement();
            CServerInfo server;
            CSettingsStore::LoadServerFromXml(document, server);
            accounts.insert(CPasswordStore::AccountName(server));
            document.LeaveElement();
        }
        document.LeaveElement();
    }
}

// Adds the accounts of the numbered item keys below `path`.
void AddRegistryAccounts(const std::string& path, std::set<std::string>& accounts)
{
    for (const std::string& name : SubkeyNames(path)) {
        HKEY key = 0;
        if (platform::RegOpenKey(HKEY_CURRENT_USER, path + "\\" + name, &key) != platform::ERROR_SUCCESS)
            continue;
        CServerInfo server;
        CSettingsStore::LoadServerFromRegistry(key, server);
        accounts.insert(CPasswordStore::AccountName(server));
        platform::RegCloseKey(key);
    }
}

// Adds the accounts of the files Load put aside ("Transfer Queue (not loaded...).xml").
void AddAsideAccounts(std::set<std::string>& accounts)
{
    const std::string folder = FolderOf(CSettingsStore::GetXmlFileName());
    if (folder.empty())
        return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Transfer Queue (not loaded", 0) != 0)
            continue;
        CXmlDocument aside;
        if (aside.LoadFile(entry.path().string()) && aside.HasRootElement())
            AddDocumentAccounts(aside, accounts);
    }
}

} // namespace

std::set<std::string> CQueuePersistence::StoredAccounts()
{
    std::set<std::string> accounts;
    CXmlDocument* document = nullptr;
    if (CSettingsStore::LockXml(&document)) {
        AddDocumentAccounts(*document, accounts);
        CSettingsStore::UnlockXml();
        AddAsideAccounts(accounts);
    }
    AddRegistryAccounts(kRegistryKey, accounts);
    for (const std::string& instance : SubkeyNames(kInstanceRegistryKey))
        AddRegistryAccounts(InstanceQueueKey(instance), accounts);
    return accounts;
}

std::string CQueuePersistence::AsideFileName()
{
    return FolderOf(CSettingsStore::GetXmlFileName()) + "Transfer Queue (not loaded).xml";
}

void CQueuePersistence::PutAside(const std::string& itemsXml)
{
    CXmlDocument copy;
    if (!copy.SetText("<Morovanta>\r\n" + QueueXml({}, {}, itemsXml, {}, false, false) + "\r\n</Morovanta>\r\n"))
        return;
    std::string path = AsideFileName();
    for (int n = 2; ::access(path.c_str(), F_OK) == 0; ++n)
        path = FolderOf(CSettingsStore::GetXmlFileName()) + "Transfer Queue (not loaded " + std::to_string(n) + ").xml";
    copy.SaveFile(path, 0600);
}

std::unique_ptr<CStoredQueueReader> CQueuePersistence::Take(std::vector<CStoredQueueItem>& loaded,
                                                            int& badRegistryItems)
{
    badRegistryItems = 0;
    // Held from the start, so that other instances see this one running even when it
    // takes no stored queue (their site saves ask before removing a password).
    OwnerMutex();
    const auto mutex = LockStoredQueue(true);
    if (!mutex)
        return nullptr; // the stored queue stays on disk for a later start
    CXmlDocument* document = nullptr;
    if (CSettingsStore::LockXml(&document)) {
        document->ResetPosition();
        while (document->FindChildElement("TransferQueue")) {
            // Marked as this instance's own: the items stay on disk until this instance
            // stores its queue or closes, and no other instance takes them.
            if (!OwnerRuns(document->GetChildAttribute("Instance")))
                document->SetAttribute(document->m_ChildPos, "Instance", InstanceName());
        }
        auto reader = std::make_unique<CStoredQueueReader>(*document, InstanceName());
        CSettingsStore::UnlockXml();
        LoadFromRegistry(loaded, badRegistryItems);
        return reader;
    }
    // Registry mode: the shared queue and those of ended instances become this instance's
    // own in one write, as in the settings file.
    platform::RegistryWriteBatch batch;
    LoadFromRegistry(loaded, badRegistryItems);
    TakeEndedInstanceQueues(loaded, badRegistryItems);
    StoreInRegistryAsOwn(loaded);
    return nullptr;
}

void CQueuePersistence::Load(std::vector<CStoredQueueItem>& loaded, int& failures, int& badRegistryItems)
{
    failures = 0;
    std::vector<CStoredQueueItem> fromRegistry;
    const std::unique_ptr<CStoredQueueReader> reader = Take(fromRegistry, badRegistryItems);
    if (reader) {
        while (reader->ReadSome(std::numeric_limits<std::size_t>::max(), loaded)) {
        }
        failures = reader->Failures();
        // What could not be restored is not lost: it goes into a file of its own, which the
        // import reads.
        reader->PutFailedAside();
    }
    loaded.insert(loaded.end(), std::make_move_iterator(fromRegistry.begin()),
                  std::make_move_iterator(fromRegistry.end()));
}

bool CQueuePersistence::Export(const std::string& path, const std::vector<const CQueueItem*>& items, bool withPasswords)
{
    CXmlDocument document;
    document.SetText("<Morovanta>\r\n" + QueueXml(items, {}, {}, {}, true, withPasswords) + "\r\n</Morovanta>\r\n");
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
    const CTransferFileInfo& transfer = item.transfer;
    const bool knownDirection = transfer.m_bDownload == 0 || transfer.m_bDownload == 1;
    const bool knownMode = transfer.m_nTransferMode == 0 || transfer.m_nTransferMode == TRANSFERMODE_ASCII ||
                           transfer.m_nTransferMode == TRANSFERMODE_BINARY;
    return knownDirection && knownMode && CQueuePersistence::IsSafeLocalPath(transfer.m_LocalFile);
}

std::string ItemName(const CStoredQueueItem& item)
{
    return item.transfer.m_RemotePath.FormatFilename(item.transfer.m_RemoteFile);
}

} // namespace

CQueuePersistence::ImportResult CQueuePersistence::Import(const std::string& path, std::vector<CStoredQueueItem>& items,
                                                          std::vector<std::string>& refused, bool& isText)
{
    refused.clear();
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
                refused.push_back(ItemName(item));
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
            refused.push_back(ItemName(block.item));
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
