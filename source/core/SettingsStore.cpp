#include "core/SettingsStore.h"

#include "core/PasswordScrambler.h"
#include "core/PasswordStore.h"
#include "core/ProgramDir.h"
#include "core/ServerInfo.h"
#include "core/StoredNumber.h"
#include "platform/Paths.h"

#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

const COptionInfo (&CSettingsStore::m_OptionTable)[OPTION_COUNT] = kOptionTable;
std::recursive_mutex CSettingsStore::m_Lock;
SpeedLimitRuleList CSettingsStore::m_DownloadRules;
SpeedLimitRuleList CSettingsStore::m_UploadRules;
CSettingsCacheEntry CSettingsStore::m_Cache[OPTION_COUNT];
CXmlDocument CSettingsStore::m_Document;
std::string CSettingsStore::m_XmlFileName;
bool CSettingsStore::m_bInitialized = false;
bool CSettingsStore::m_bUseXml = false;
bool CSettingsStore::m_bFileUnreadable = false;
int CSettingsStore::m_nBatchDepth = 0;
int CSettingsStore::m_nFileHolds = 0;
std::unique_ptr<platform::CNamedMutex> CSettingsStore::m_FileLock;
std::uint64_t CSettingsStore::m_nHeldRevision = 0;
std::string CSettingsStore::m_FileStamp;
std::time_t (*CSettingsStore::m_Clock)() = nullptr;

namespace {

constexpr const char* kSettingsKey = "Software\\Morovanta";
constexpr const char* kSettingsFileName = "Morovanta.xml";
constexpr const char* kSettingsFilter = "XML files (*.xml)|*.xml||";
constexpr const char* kSettingsDialogName = "Morovanta settings";
constexpr std::time_t kRegistryCacheSeconds = 120;

// Read buffers of the registry back end; a larger value counts as absent.
constexpr DWORD kNumberBuffer = 100;
constexpr DWORD kTextBuffer = 2000;
constexpr DWORD kRoutineBuffer = 1000;
constexpr std::size_t kLongestInt64Text = 20;

bool IsNumeric(int id) { return kOptionTable[id - 1].nType == OPTION_TYPE_NUMERIC; }
bool IsPasswordOption(int id) { return id == OPTION_FWPASS || id == OPTION_PROXYPASS || id == OPTION_LASTSERVERPASS; }

const char* StoredName(int id) { return kOptionTable[id - 1].name; }

// The bytes of value `name` of `key` through a buffer of `bufferSize` bytes; nothing when
// the value is missing or larger than the buffer.
std::optional<std::vector<BYTE>> QueryValue(HKEY key, const std::string& name, DWORD bufferSize, DWORD* type)
{
    std::vector<BYTE> buffer(bufferSize);
    DWORD size = bufferSize;
    if (RegQueryValueEx(key, name, type, buffer.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    buffer.resize(size);
    return buffer;
}

// Bytes read as text: up to the first NUL, at most `limit` characters.
std::string BytesAsText(const std::vector<BYTE>& bytes, std::size_t limit)
{
    std::size_t length = 0;
    while (length < bytes.size() && length < limit && bytes[length] != 0)
        ++length;
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Runs `read` on "Software\Morovanta" under `hive`; nothing when the key cannot be opened.
template <typename Result, typename Read>
std::optional<Result> WithSettingsKey(HKEY hive, Read read)
{
    HKEY key = 0;
    if (RegOpenKey(hive, kSettingsKey, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<Result> result = read(key);
    RegCloseKey(key);
    return result;
}

std::optional<int> ReadOptionNumber(HKEY hive, const char* name)
{
    return WithSettingsKey<int>(hive, [name](HKEY key) -> std::optional<int> {
        DWORD type = REG_NONE;
        const std::optional<std::vector<BYTE>> bytes = QueryValue(key, name, kNumberBuffer, &type);
        if (!bytes)
            return std::nullopt;
        if (type == REG_DWORD && bytes->size() <= 4) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < bytes->size(); ++i)
                value |= static_cast<std::uint32_t>((*bytes)[i]) << (8 * i);
            return static_cast<int>(value);
        }
        return StoredInt(BytesAsText(*bytes, kNumberBuffer - 1));
    });
}

std::optional<std::string> ReadOptionText(HKEY hive, const char* name)
{
    return WithSettingsKey<std::string>(hive, [name](HKEY key) -> std::optional<std::string> {
        const std::optional<std::vector<BYTE>> bytes = QueryValue(key, name, kTextBuffer, nullptr);
        if (!bytes)
            return std::nullopt;
        return BytesAsText(*bytes, kTextBuffer - 1);
    });
}

void WriteOptionValue(const char* name, DWORD type, const BYTE* data, DWORD size)
{
    HKEY key = 0;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKey, &key) != ERROR_SUCCESS)
        return; // not reported: the cache holds the value for this run
    RegSetValueEx(key, name, type, data, size);
    RegCloseKey(key);
}

bool FileExists(const std::string& path, bool* isFolder, off_t* size)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    *isFolder = S_ISDIR(status.st_mode);
    *size = status.st_size;
    return true;
}

// What tells one version of a file from another: an atomic save makes a new inode, and an
// edit in place changes the size or the time. "" when there is no file.
std::string FileStamp(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return {};
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) +
           ":" + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

// A document holding the declaration and an empty root element Morovanta.
void MakeEmptySettingsDocument(CXmlDocument& document)
{
    document.SetText();
    document.ResetPosition();
    document.AddElement("Morovanta");
}

bool HasSettingsRoot(CXmlDocument& document)
{
    document.ResetPosition();
    return document.FindElement() && document.GetElementName() == "Morovanta";
}

// Positions `document` inside Settings below the root; adds an empty Settings when
// `create` is set and there is none. False when there is no Settings to enter.
bool EnterSettings(CXmlDocument& document, bool create)
{
    document.ResetPosition();
    if (!document.FindChildElement("Settings")) {
        if (!create || !document.AddElement("Settings", {}, false, true))
            return false;
    }
    return document.EnterElement();
}

} // namespace

// ---- start-up ------------------------------------------------------------------------------

std::time_t CSettingsStore::Now() { return m_Clock != nullptr ? m_Clock() : std::time(nullptr); }

void CSettingsStore::EnsureInit()
{
    std::lock_guard guard(m_Lock);
    if (!m_bInitialized)
        Init();
}

void CSettingsStore::Init()
{
    std::lock_guard guard(m_Lock);
    if (m_bInitialized)
        return;
    m_bInitialized = true;
    for (CSettingsCacheEntry& entry : m_Cache)
        entry = CSettingsCacheEntry{};

    // Always from the registry: XML mode is still off here.
    if (GetNumber(OPTION_USEREGISTRY) != 2)
        LoadSettingsFile();
    ApplyScrambleKey();
}

void CSettingsStore::LoadSettingsFile()
{
    const std::string path = GetXmlFileName();
    bool isFolder = false;
    off_t size = 0;
    if (!FileExists(path, &isFolder, &size) || isFolder)
        return; // registry mode; ChooseStorage may still create the file
    if (size == 0) {
        MakeEmptySettingsDocument(m_Document); // written with the first change
        m_bUseXml = true;
        return;
    }
    HoldFile(); // reads the file; no other instance is in a save while its leftovers go
    CXmlDocument::RemoveLeftoverTemporaries(path);
    const bool loaded = !m_FileStamp.empty();
    ReleaseFile();
    if (!loaded) {
        m_bFileUnreadable = true; // the GUI tells the user
        MakeEmptySettingsDocument(m_Document);
        return; // registry mode for the run; the file is left untouched
    }
    EnterSettings(m_Document, true); // a missing Settings is added in memory only
    FillCacheFromDocument();
    m_bUseXml = true;
}

void CSettingsStore::FillCacheFromDocument()
{
    while (m_Document.FindChildElement()) {
        const int id = FindOptionByStoredName(m_Document.GetChildAttribute("name"));
        if (id == 0 || m_Cache[id - 1].bValid)
            continue; // unknown name, or already read (the first of two items counts)
        CSettingsCacheEntry& entry = m_Cache[id - 1];
        entry.bValid = 1;
        entry.nTime = Now();
        const std::string text = m_Document.GetChildData();
        if (m_Document.GetChildAttribute("type") == "numeric") {
            entry.nType = OPTION_TYPE_NUMERIC;
            entry.number = StoredInt(text);
        } else {
            entry.nType = OPTION_TYPE_STRING;
            entry.text = text;
        }
    }
}

int CSettingsStore::ChooseStorage()
{
    std::lock_guard guard(m_Lock);
    EnsureInit();
    if (m_bUseXml)
        return 1;
    if (GetNumber(OPTION_USEREGISTRY) > 0)
        return 0;
    const std::string path = GetXmlFileName();
    bool isFolder = false;
    off_t size = 0;
    if (!FileExists(path, &isFolder, &size) || (!isFolder && size == 0)) {
        m_bUseXml = true;
        HoldFile(); // takes the file another instance may have made meanwhile
        if (!HasSettingsRoot(m_Document))
            MakeEmptySettingsDocument(m_Document);
        ReleaseFile();
        ApplyScrambleKey();
    }
    return 1; // also after a file that failed to load: the registry stays in use
}

void CSettingsStore::ApplyScrambleKey() { SetPasswordScrambleKey(GetText(OPTION_PASSWORDSCRAMBLEKEY)); }

void CSettingsStore::SetXmlFileName(const std::string& path)
{
    std::lock_guard guard(m_Lock);
    m_XmlFileName = path;
}

std::string CSettingsStore::GetXmlFileName()
{
    std::lock_guard guard(m_Lock);
    if (!m_XmlFileName.empty())
        return m_XmlFileName;
    // A file beside the program stays in use (a portable copy); a new one is made only in
    // the configuration folder, where cleaning a build folder cannot take it.
    const std::string beside = WithTrailingSeparator(CProgramDir::Get()) + kSettingsFileName;
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    return UserConfigFolder() + kSettingsFileName;
}

// ---- options -------------------------------------------------------------------------------

bool CSettingsStore::CacheEntryUsable(CSettingsCacheEntry& entry)
{
    if (!entry.bValid)
        return false;
    if (m_bUseXml || Now() - entry.nTime < kRegistryCacheSeconds)
        return true;
    entry.bValid = 0;
    return false;
}

int CSettingsStore::GetNumber(int id)
{
    std::lock_guard guard(m_Lock);
    EnsureInit();
    CSettingsCacheEntry& entry = m_Cache[id - 1];
    if (CacheEntryUsable(entry))
        return ApplyNumberRule(id, entry.number);

    std::optional<int> raw = ReadOptionNumber(HKEY_CURRENT_USER, StoredName(id));
    if (!raw)
        raw = ReadOptionNumber(HKEY_LOCAL_MACHINE, StoredName(id));
    const int value = ApplyNumberRule(id, raw);
    entry.bValid = 1;
    entry.nTime = Now();
    entry.nType = OPTION_TYPE_NUMERIC;
    entry.number = value;
    return value;
}

std::string CSettingsStore::GetText(int id)
{
    std::lock_guard guard(m_Lock);
    EnsureInit();
    CSettingsCacheEntry& entry = m_Cache[id - 1];
    if (CacheEntryUsable(entry))
        return ApplyTextRule(id, entry.text);

    std::optional<std::string> raw = ReadOptionText(HKEY_CURRENT_USER, StoredName(id));
    // The user's secure-mode value counts only when it switches secure mode on.
    if (!raw || (id == OPTION_RUNINSECUREMODE && StoredInt(*raw) == 0)) {
        if (std::optional<std::string> machine = ReadOptionText(HKEY_LOCAL_MACHINE, StoredName(id)))
            raw = std::move(machine);
    }
    const std::string value = ApplyTextRule(id, raw.value_or(std::string()));
    entry.bValid = 1;
    entry.nTime = Now();
    entry.nType = OPTION_TYPE_STRING;
    entry.text = value;
    return value;
}

void CSettingsStore::SetValue(int id, int value)
{
    std::lock_guard guard(m_Lock);
    EnsureInit();
    CSettingsCacheEntry& entry = m_Cache[id - 1];
    entry.bValid = 1;
    entry.nTime = Now();
    entry.nType = OPTION_TYPE_NUMERIC;
    entry.number = value;
    if (m_bUseXml) {
        WriteToDocument(id, std::to_string(value), true);
        return;
    }
    BYTE bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<BYTE>(static_cast<std::uint32_t>(value) >> (8 * i));
    WriteOptionValue(StoredName(id), REG_DWORD, bytes, 4);
}

void CSettingsStore::SetValue(int id, const std::string& value)
{
    std::lock_guard guard(m_Lock);
    EnsureInit();
    CSettingsCacheEntry& entry = m_Cache[id - 1];
    entry.bValid = 1;
    entry.nTime = Now();
    entry.nType = OPTION_TYPE_STRING;
    entry.text = value;
    if (m_bUseXml)
        WriteToDocument(id, value, false);
    else
        WriteOptionValue(StoredName(id), REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
    if (id == OPTION_PASSWORDSCRAMBLEKEY)
        ApplyScrambleKey();
}

void CSettingsStore::WriteToDocument(int id, const std::string& text, bool numeric)
{
    const char* type = numeric ? "numeric" : "string";
    HoldFile();
    EnterSettings(m_Document, true);
    bool found = false;
    while (m_Document.FindChildElement()) {
        if (m_Document.GetChildAttribute("name") == StoredName(id)) {
            found = true;
            break;
        }
    }
    if (found) {
        m_Document.SetAttribute(m_Document.m_ChildPos, "name", StoredName(id));
        m_Document.SetAttribute(m_Document.m_ChildPos, "type", type);
        m_Document.SetData(m_Document.m_ChildPos, text, false);
    } else {
        // The walk left the child position on the last item: the new one goes in front of it.
        m_Document.AddElement("Item", text, true, true);
        m_Document.SetAttribute(m_Document.m_ChildPos, "name", StoredName(id));
        m_Document.SetAttribute(m_Document.m_ChildPos, "type", type);
    }
    ReleaseFile();
}

bool CSettingsStore::SaveDocument()
{
    // The default file goes to the configuration folder when the program folder is not
    // writable, and that folder may not exist yet. A failure is not reported; the next save
    // writes everything again.
    const std::string path = GetXmlFileName();
    const std::size_t slash = path.rfind(kPathSeparator);
    if (m_XmlFileName.empty() && slash != std::string::npos)
        EnsureFolder(path.substr(0, slash + 1));
    const bool saved = m_Document.SaveFile(path);
    if (saved)
        RememberFileStamp();
    return saved;
}

void CSettingsStore::RememberFileStamp() { m_FileStamp = FileStamp(GetXmlFileName()); }

void CSettingsStore::HoldFile()
{
    if (m_nFileHolds++ > 0)
        return;
    const std::string path = GetXmlFileName();
    const std::size_t slash = path.rfind(kPathSeparator);
    if (m_XmlFileName.empty() && slash != std::string::npos)
        EnsureFolder(path.substr(0, slash + 1));
    // Without a lock file (a read-only folder) the change goes on unlocked, as a save
    // there fails anyway.
    m_FileLock = CNamedMutex::AtPath(path + ".lock");
    ReloadIfChanged();
    m_nHeldRevision = m_Document.Revision();
}

bool CSettingsStore::ReleaseFile()
{
    if (m_nFileHolds == 0 || --m_nFileHolds > 0)
        return true;
    const bool saved = m_Document.Revision() == m_nHeldRevision || SaveDocument();
    m_FileLock.reset();
    return saved;
}

// Another instance's save shows as a new stamp. A file that cannot be read as settings
// (gone, emptied, broken) does not replace the document: this instance's copy is written.
void CSettingsStore::ReloadIfChanged()
{
    const std::string path = GetXmlFileName();
    const std::string stamp = FileStamp(path);
    if (stamp.empty() || stamp == m_FileStamp)
        return;
    CXmlDocument current;
    if (current.LoadFile(path) && HasSettingsRoot(current)) {
        m_Document = std::move(current);
        m_FileStamp = stamp;
    }
}

// ---- write batches -------------------------------------------------------------------------

CSettingsStore::WriteBatch::WriteBatch() : lock_(m_Lock)
{
    ++m_nBatchDepth;
    EnsureInit();
    if (m_bUseXml) {
        HoldFile();
        holdsFile_ = true;
    }
}

CSettingsStore::WriteBatch::~WriteBatch() { Finish(); }

bool CSettingsStore::WriteBatch::Finish()
{
    if (finished_)
        return written_;
    finished_ = true;
    --m_nBatchDepth;
    if (holdsFile_)
        written_ = ReleaseFile();
    written_ = registryBatch_.Finish() == ERROR_SUCCESS && written_;
    lock_.unlock();
    return written_;
}

// ---- the shared document -------------------------------------------------------------------

bool CSettingsStore::LockXml(CXmlDocument** document)
{
    m_Lock.lock();
    EnsureInit();
    if (!m_bUseXml) {
        m_Lock.unlock();
        return false;
    }
    HoldFile();
    *document = &m_Document;
    return true; // the lock stays held until UnlockXml
}

bool CSettingsStore::UnlockXml()
{
    const bool saved = ReleaseFile();
    m_Lock.unlock();
    return saved;
}

// ---- export and import ---------------------------------------------------------------------

bool CSettingsStore::SettingsFileUnreadable()
{
    std::lock_guard guard(m_Lock);
    EnsureInit();
    return m_bFileUnreadable;
}

FileDialogCall CSettingsStore::SettingsFileDialog(bool open)
{
    FileDialogCall dialog;
    dialog.open = open;
    dialog.defaultExtension = "xml";
    dialog.defaultFileName = kSettingsDialogName;
    dialog.filter = kSettingsFilter;
    dialog.flags = open ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT;
    return dialog;
}

bool CSettingsStore::ExportSettings(const std::string& path)
{
    std::lock_guard guard(m_Lock);
    EnsureInit();
    CXmlDocument document;
    MakeEmptySettingsDocument(document);
    document.AddElement("Settings", {}, false, true);
    document.EnterElement();
    for (int id = 1; id <= OPTION_COUNT; ++id) {
        const bool numeric = IsNumeric(id);
        // A password the Secret Service keeps goes into the export scrambled, as it would
        // have been stored without the service.
        const std::string value = numeric                ? std::to_string(GetNumber(id))
                                  : IsPasswordOption(id) ? ScramblePassword(CPasswordStore::OptionPassword(id))
                                                         : GetText(id);
        // The key item appears only when it was changed, so that an export made with the
        // built-in key stays readable by any copy of the program.
        if (id == OPTION_PASSWORDSCRAMBLEKEY && value == DefaultText(id))
            continue;
        document.AddElement("Item", value, false, true);
        document.SetAttribute(document.m_ChildPos, "name", StoredName(id));
        document.SetAttribute(document.m_ChildPos, "type", numeric ? "numeric" : "string");
    }
    return document.SaveFile(path);
}

bool CSettingsStore::ImportSettings(const std::string& path)
{
    // Read before the lock is taken: the file is the caller's, not the store's.
    CXmlDocument document;
    if (!document.LoadFile(path) || !HasSettingsRoot(document))
        return false;
    WriteBatch batch; // every imported value in one write of the file
    EnsureInit();
    if (!EnterSettings(document, false))
        return true;
    // The scramble key reads every password stored so far (sites, queue, recent servers):
    // it is never taken over. The file's own passwords were scrambled with the file's key
    // (the built-in one when it names none) and are stored as every password is
    // (CPasswordStore: the Secret Service, or scrambled with the key in use).
    std::string fileKey(kDefaultPasswordScrambleKey);
    while (document.FindChildElement())
        if (FindOptionByStoredName(document.GetChildAttribute("name")) == OPTION_PASSWORDSCRAMBLEKEY &&
            !document.GetChildData().empty())
            fileKey = document.GetChildData();
    document.m_ChildPos = 0;
    while (document.FindChildElement()) {
        const int id = FindOptionByStoredName(document.GetChildAttribute("name"));
        if (id == 0 || id == OPTION_PASSWORDSCRAMBLEKEY)
            continue;
        const std::string text = document.GetChildData();
        if (IsPasswordOption(id)) {
            CPasswordStore::SetOptionPassword(id, DescramblePasswordWithKey(text, fileKey));
            continue;
        }
        if (document.GetChildAttribute("type") == "numeric")
            SetValue(id, StoredInt(text));
        else
            SetValue(id, text);
    }
    return true;
}

// ---- speed-limit rules ---------------------------------------------------------------------

SpeedLimitRuleList& CSettingsStore::RuleList(int list)
{
    return list == SPEEDLIMIT_UPLOAD_RULES ? m_UploadRules : m_DownloadRules;
}

bool CSettingsStore::LoadSpeedLimitRules()
{
    SpeedLimitRuleList download;
    SpeedLimitRuleList upload;
    ParseSpeedLimitRules(download, GetText(OPTION_SPEEDLIMITDOWNLOADRULES));
    ParseSpeedLimitRules(upload, GetText(OPTION_SPEEDLIMITUPLOADRULES));
    std::lock_guard guard(m_Lock);
    m_DownloadRules.swap(download);
    m_UploadRules.swap(upload);
    return true; // the old rules go with the locals, after the lock
}

void CSettingsStore::ParseSpeedLimitRules(SpeedLimitRuleList& list, const std::string& text)
{
    list.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t bar = text.find('|', start);
        if (bar == std::string::npos)
            bar = text.size();
        std::unique_ptr<CSpeedLimitRule> rule(CSpeedLimitRule::Parse(text.substr(start, bar - start)));
        if (rule)
            list.push_back(std::move(rule));
        start = bar + 1;
    }
}

std::string CSettingsStore::GetSpeedLimitRulesText(const SpeedLimitRuleList& list)
{
    std::lock_guard guard(m_Lock);
    EnsureInit();
    std::string text;
    bool first = true;
    for (const std::unique_ptr<CSpeedLimitRule>& rule : list) {
        if (!first)
            text += '|';
        text += rule->GetText();
        first = false;
    }
    return text;
}

SpeedLimitRuleList CSettingsStore::CopySpeedLimitRules(int list)
{
    std::lock_guard guard(m_Lock);
    SpeedLimitRuleList copies;
    for (const std::unique_ptr<CSpeedLimitRule>& rule : RuleList(list))
        copies.push_back(rule->Clone());
    return copies;
}

void CSettingsStore::ReplaceSpeedLimitRules(int list, SpeedLimitRuleList rules)
{
    std::lock_guard guard(m_Lock);
    RuleList(list).swap(rules);
    const int option = list == SPEEDLIMIT_UPLOAD_RULES ? OPTION_SPEEDLIMITUPLOADRULES : OPTION_SPEEDLIMITDOWNLOADRULES;
    SetValue(option, GetSpeedLimitRulesText(RuleList(list)));
}

int CSettingsStore::ActiveSpeedLimitRuleSpeed(int list, std::time_t now)
{
    std::lock_guard guard(m_Lock);
    return FirstActiveRuleSpeed(RuleList(list), now);
}

int CSettingsStore::FirstActiveRuleSpeed(const SpeedLimitRuleList& rules, std::time_t now)
{
    for (const std::unique_ptr<CSpeedLimitRule>& rule : rules) {
        if (rule && rule->m_nSpeed != 0 && rule->IsActive(now))
            return rule->m_nSpeed;
    }
    return 0;
}

void CSettingsStore::ClearSpeedLimitRules()
{
    SpeedLimitRuleList download;
    SpeedLimitRuleList upload;
    std::lock_guard guard(m_Lock);
    m_DownloadRules.swap(download);
    m_UploadRules.swap(upload);
}

// ---- stored servers ------------------------------------------------------------------------

namespace {

// Stored values out of their range are forced in instead of failing the record.
void NormalizeLoadedServer(CServerInfo& server)
{
    if (server.m_nPasvMode < 0 || server.m_nPasvMode > 2)
        server.m_nPasvMode = PASVMODE_DEFAULT;
    if (server.m_nTimeZoneOffset < -1440 || server.m_nTimeZoneOffset > 1440)
        server.m_nTimeZoneOffset = 0;
}

bool UsableServer(const CServerInfo& server)
{
    return !server.m_Host.empty() && server.m_nPort >= 1 && server.m_nPort <= 65535;
}

} // namespace

void CSettingsStore::SaveServerToXml(CXmlDocument& document, const CServerInfo& server)
{
    document.AddElementXml(ServerXml(server, PasswordForm::Settings), false, true);
}

std::string CSettingsStore::ServerXml(const CServerInfo& server, PasswordForm form)
{
    std::string xml = "<Server";
    auto attribute = [&xml](const char* name, const std::string& value) {
        xml.append(" ").append(name).append("=\"").append(CXmlDocument::EscapeText(value, true)).append("\"");
    };
    auto number = [&attribute](const char* name, int value) { attribute(name, std::to_string(value)); };
    attribute("Host", server.m_Host);
    number("Port", server.m_nPort);
    attribute("User", server.m_User);
    attribute("Pass",
              form == PasswordForm::Settings ? CPasswordStore::StoredForm(server) : ScramblePassword(server.m_Pass));
    attribute("Account", server.m_Account);
    number("FirewallBypass", server.m_bFirewallBypass);
    number("DontRememberPass", server.m_bDontRememberPass);
    number("ServerType", server.m_nServerType);
    attribute("Path", server.m_Path);
    number("PasvMode", server.m_nPasvMode);
    number("UTF8", server.m_nUTF8);
    number("TimeZoneOffset", server.m_nTimeZoneOffset);
    return xml + "/>";
}

bool CSettingsStore::LoadServerFromXml(CXmlDocument& document, CServerInfo& server)
{
    if (!document.FindChildElement("Server"))
        return false;
    auto number = [&document](const char* name) { return StoredInt(document.GetChildAttribute(name)); };
    server.m_Host = document.GetChildAttribute("Host");
    server.m_nPort = number("Port");
    server.m_User = document.GetChildAttribute("User");
    const std::string storedPassword = document.GetChildAttribute("Pass");
    server.m_Account = document.GetChildAttribute("Account");
    server.m_bFirewallBypass = number("FirewallBypass");
    server.m_bDontRememberPass = number("DontRememberPass");
    server.m_nServerType = number("ServerType");
    server.m_Path = document.GetChildAttribute("Path");
    server.m_nPasvMode = number("PasvMode");
    server.m_nUTF8 = number("UTF8");
    server.m_nTimeZoneOffset = number("TimeZoneOffset");
    NormalizeLoadedServer(server);
    server.m_Pass = CPasswordStore::Password(server, storedPassword);
    return UsableServer(server);
}

void CSettingsStore::SaveServerToRegistry(HKEY key, const CServerInfo& server)
{
    RegistryWriteBatch batch; // the record's values in one write, or within the caller's batch
    WriteRegistryString(key, "Server.Host", server.m_Host);
    WriteRegistryInt64(key, "Server.Port", server.m_nPort);
    WriteRegistryString(key, "Server.User", server.m_User);
    WriteRegistryString(key, "Server.Pass", CPasswordStore::StoredForm(server));
    WriteRegistryString(key, "Account", server.m_Account);
    WriteRegistryInt64(key, "Firewall bypass", server.m_bFirewallBypass);
    WriteRegistryInt64(key, "Dont Remember Pass", server.m_bDontRememberPass);
    WriteRegistryInt64(key, "Server Type", server.m_nServerType);
    WriteRegistryString(key, "Path", server.m_Path);
    WriteRegistryInt64(key, "Pasv Mode", server.m_nPasvMode);
    WriteRegistryInt64(key, "UTF8", server.m_nUTF8);
    WriteRegistryInt64(key, "Time Zone Offset", server.m_nTimeZoneOffset);
}

bool CSettingsStore::LoadServerFromRegistry(HKEY key, CServerInfo& server)
{
    server.m_Host = ReadRegistryString(key, "Server.Host");
    server.m_nPort = ReadRegistryInt(key, "Server.Port");
    server.m_User = ReadRegistryString(key, "Server.User");
    const std::string storedPassword = ReadRegistryString(key, "Server.Pass");
    server.m_Account = ReadRegistryString(key, "Account");
    server.m_bFirewallBypass = ReadRegistryInt(key, "Firewall bypass");
    server.m_bDontRememberPass = ReadRegistryInt(key, "Dont Remember Pass");
    server.m_nServerType = ReadRegistryInt(key, "Server Type");
    server.m_Path = ReadRegistryString(key, "Path");
    server.m_nPasvMode = ReadRegistryInt(key, "Pasv Mode");
    server.m_nUTF8 = ReadRegistryInt(key, "UTF8");
    server.m_nTimeZoneOffset = ReadRegistryInt(key, "Time Zone Offset");
    NormalizeLoadedServer(server);
    server.m_Pass = CPasswordStore::Password(server, storedPassword);
    return UsableServer(server);
}

std::string CSettingsStore::ReadRegistryString(HKEY key, const std::string& name)
{
    const std::optional<std::vector<BYTE>> bytes = QueryValue(key, name, kRoutineBuffer, nullptr);
    return bytes ? BytesAsText(*bytes, kRoutineBuffer - 1) : std::string();
}

std::int64_t CSettingsStore::ReadRegistryInt64(HKEY key, const std::string& name)
{
    const std::optional<std::vector<BYTE>> bytes = QueryValue(key, name, kRoutineBuffer, nullptr);
    if (!bytes)
        return 0;
    const std::string text = BytesAsText(*bytes, kRoutineBuffer - 1);
    if (text.size() > kLongestInt64Text)
        return 0;
    return StoredInt64(text); // a number beyond 64 bits reads as 0
}

int CSettingsStore::ReadRegistryInt(HKEY key, const std::string& name)
{
    // The low 32 bits, as the stored form has always been read.
    return static_cast<int>(static_cast<std::uint32_t>(ReadRegistryInt64(key, name)));
}

void CSettingsStore::WriteRegistryString(HKEY key, const std::string& name, const std::string& text)
{
    RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

void CSettingsStore::WriteRegistryInt64(HKEY key, const std::string& name, std::int64_t value)
{
    WriteRegistryString(key, name, std::to_string(value));
}

// ---- for tests -----------------------------------------------------------------------------

void CSettingsStore::ResetForTesting()
{
    std::lock_guard guard(m_Lock);
    for (CSettingsCacheEntry& entry : m_Cache)
        entry = CSettingsCacheEntry{};
    m_Document = CXmlDocument();
    m_XmlFileName.clear();
    m_bInitialized = false;
    m_bUseXml = false;
    m_bFileUnreadable = false;
    m_nBatchDepth = 0;
    m_nFileHolds = 0;
    m_FileLock.reset();
    m_FileStamp.clear();
    ClearSpeedLimitRules();
    SetPasswordScrambleKey(kDefaultPasswordScrambleKey);
}

void CSettingsStore::SetClockForTesting(std::time_t (*clock)())
{
    std::lock_guard guard(m_Lock);
    m_Clock = clock;
}
