#pragma once

#include "core/OptionTable.h"
#include "core/SpeedLimitRule.h"
#include "core/XmlDocument.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/UserInterfaceHooks.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class CServerInfo;

// Every setting of the program: the numbered options, the two speed-limit rule lists and,
// in XML mode, the one settings document that the recent servers, the queue and the sites
// share.
//
// BACK ENDS. The options live either in the registry under "Software\Morovanta" (reads try
// HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE; writes go to HKEY_CURRENT_USER) or in the XML
// settings file (the one named on the command line, else "Morovanta.xml" beside the program
// when there is one, else "Morovanta.xml" in the configuration folder, where a new one is made), one Item per option below Settings. Init and ChooseStorage pick one at start-up;
// XML mode once on stays on for the run.
//
// CACHE. Every read goes through a cache of one entry per option. In registry mode an entry
// lives 120 seconds, so a change made by another process is seen at most that late; in XML
// mode entries live for the run.
//
// SHARED FILE. Other instances may use the same settings file. Every change of the document
// (an option written, a lent document given back, a batch) holds the file's lock (a lock
// file beside it, "<file>.lock"), first reads the file again when it changed since this
// instance last read or wrote it, applies this instance's change to that copy and writes
// it atomically before the lock is let go: no change of another instance is lost. The
// document is written only when the change altered it. At start-up, under the same lock,
// the temporary files that a save killed midway left beside the file are removed.
//
// RULES. Every value a reader gets has passed the option's default and valid-range rule,
// whatever its source.
//
// LOCK. m_Lock is re-entrant and guards the cache, the mode, the document and both rule
// lists: the lists are only read, copied and replaced through the functions below, each
// under the lock. LockXml lends the document with the lock held until UnlockXml on the
// same thread.
//
// BATCHES. A WriteBatch gathers the writes of its lifetime, holding the lock: in registry
// mode into one write of the registry file, in XML mode into one save of the document when
// the outermost batch ends (without one, every value written saves the whole file).
//
// NO USER INTERFACE. The store asks nothing and shows nothing: the GUI shows the file
// dialog and the messages around Export and Import (SettingsFileDialog, and the message
// numbers below), and tells the user of a settings file that could not be read
// (SettingsFileUnreadable). So no dialog ever waits with the lock held.
struct CSettingsCacheEntry {
    int bValid = 0;
    std::time_t nTime = 0;          // when it was filled from the registry or by a write
    int nType = OPTION_TYPE_STRING; // kind of the last fill
    std::string text;
    int number = 0;
};

using SpeedLimitRuleList = std::list<std::unique_ptr<CSpeedLimitRule>>;

// The two rule lists, by the direction numbers of the bandwidth share.
inline constexpr int SPEEDLIMIT_DOWNLOAD_RULES = 0;
inline constexpr int SPEEDLIMIT_UPLOAD_RULES = 1;

class CSettingsStore {
public:
    static int GetNumber(int id);
    static std::string GetText(int id);
    static void SetValue(int id, int value);
    static void SetValue(int id, const std::string& value);

    // One-time start: cache, first half of the back-end choice, loading the settings file.
    static void Init();
    // Second half of the back-end choice; 0 when OPTION_USEREGISTRY keeps the registry, else 1.
    static int ChooseStorage();

    // The settings file named on the command line; must come before any other call.
    static void SetXmlFileName(const std::string& path);
    static std::string GetXmlFileName();

    // Lends the shared document (XML mode only) with the lock held; false in registry mode.
    static bool LockXml(CXmlDocument** document);
    // Writes the lent document to the settings file and gives back the lock; false when the
    // file could not be written (the document in memory stays current).
    static bool UnlockXml();

    // True when the settings file was there but could not be read at start-up: the store
    // uses the registry for the run, and the GUI shows message kUnreadableFileMessage.
    static bool SettingsFileUnreadable();

    // Writes every option to the file at `path` (the path the GUI's save dialog gave);
    // false when the file cannot be written (message kExportFailedMessage, else
    // kExportedMessage).
    static bool ExportSettings(const std::string& path);
    // Stores every option named in the settings file at `path` through the back end in
    // use; false when the file cannot be read as settings (kImportFailedMessage with the
    // path, else kImportedMessage).
    static bool ImportSettings(const std::string& path);
    // The file dialog the GUI shows for Export (open false) or Import (open true).
    static platform::FileDialogCall SettingsFileDialog(bool open);

    // String-table numbers of the messages that go with the calls above.
    static constexpr unsigned kExportFailedMessage = 2102;
    static constexpr unsigned kUnreadableFileMessage = 2142;
    static constexpr unsigned kExportedMessage = 2500;
    static constexpr unsigned kImportFailedMessage = 2503; // "%s": the path
    static constexpr unsigned kImportedMessage = 2504;

    // Both rule lists from their options (start-up); always true.
    static bool LoadSpeedLimitRules();
    // Fills a list of the caller's from a rule-list text.
    static void ParseSpeedLimitRules(SpeedLimitRuleList& list, const std::string& text);
    static std::string GetSpeedLimitRulesText(const SpeedLimitRuleList& list);
    // Copies of the rules of one list (SPEEDLIMIT_..._RULES), for an editor.
    static SpeedLimitRuleList CopySpeedLimitRules(int list);
    // Replaces one list by `rules` and writes the list's option from them, in one step
    // under the lock.
    static void ReplaceSpeedLimitRules(int list, SpeedLimitRuleList rules);
    // The speed in kB/s of the first rule of the list that applies at `now` with a speed
    // other than 0; 0 when none does.
    static int ActiveSpeedLimitRuleSpeed(int list, std::time_t now);
    // The same for a list of the caller's.
    static int FirstActiveRuleSpeed(const SpeedLimitRuleList& rules, std::time_t now);
    static void ClearSpeedLimitRules();

    // Stored form of a server record, in a document (element Server) or an open registry key.
    static void SaveServerToXml(CXmlDocument& document, const CServerInfo& server);
    // The same Server element as text, for writers that build many elements at once. The
    // password is in the form for the settings (where a Secret Service runs it keeps the
    // password, CPasswordStore) or scrambled in the record (an export). Records of the
    // settings are read back through CPasswordStore too.
    enum class PasswordForm { Settings, Scrambled };
    static std::string ServerXml(const CServerInfo& server, PasswordForm form);
    static bool LoadServerFromXml(CXmlDocument& document, CServerInfo& server);
    static void SaveServerToRegistry(platform::HKEY key, const CServerInfo& server);
    static bool LoadServerFromRegistry(platform::HKEY key, CServerInfo& server);

    // Single values of an open key, as text; none reports an error.
    static std::string ReadRegistryString(platform::HKEY key, const std::string& name);
    static int ReadRegistryInt(platform::HKEY key, const std::string& name);
    static std::int64_t ReadRegistryInt64(platform::HKEY key, const std::string& name);
    static void WriteRegistryString(platform::HKEY key, const std::string& name, const std::string& text);
    static void WriteRegistryInt64(platform::HKEY key, const std::string& name, std::int64_t value);

    // Puts the store back into its state before the first call, for a fresh start in tests.
    static void ResetForTesting();
    // Replaces the clock that stamps cache entries (null restores the real one).
    static void SetClockForTesting(std::time_t (*clock)());

    // See BATCHES above. Batches nest; the outermost one writes.
    class WriteBatch {
    public:
        WriteBatch();
        ~WriteBatch();
        WriteBatch(const WriteBatch&) = delete;
        WriteBatch& operator=(const WriteBatch&) = delete;
        // Ends the batch now; false when the outermost batch's file could not be written.
        bool Finish();

    private:
        std::unique_lock<std::recursive_mutex> lock_;
        platform::RegistryWriteBatch registryBatch_;
        bool finished_ = false;
        bool written_ = true;
        bool holdsFile_ = false;
    };

    static const COptionInfo (&m_OptionTable)[OPTION_COUNT];
    static std::recursive_mutex m_Lock;

private:
    static SpeedLimitRuleList& RuleList(int list);

    static void EnsureInit();
    static std::time_t Now();
    static void LoadSettingsFile();
    static void FillCacheFromDocument();
    static bool CacheEntryUsable(CSettingsCacheEntry& entry);
    static void WriteToDocument(int id, const std::string& text, bool numeric);
    static bool SaveDocument();
    static void ApplyScrambleKey();
    // See SHARED FILE above. Holds nest; the outermost release writes a changed document.
    static void HoldFile();
    static bool ReleaseFile();
    static void ReloadIfChanged();
    static void RememberFileStamp();

    static CSettingsCacheEntry m_Cache[OPTION_COUNT];
    static CXmlDocument m_Document;
    static std::string m_XmlFileName;
    static bool m_bInitialized;
    static bool m_bUseXml;
    static bool m_bFileUnreadable;
    static int m_nBatchDepth; // WriteBatch objects alive
    static int m_nFileHolds;
    static std::unique_ptr<platform::CNamedMutex> m_FileLock;
    static std::uint64_t m_nHeldRevision; // the document's revision when the hold began
    static std::string m_FileStamp;       // device, inode, size and time of the file last read or written
    static SpeedLimitRuleList m_DownloadRules;
    static SpeedLimitRuleList m_UploadRules;
    static std::time_t (*m_Clock)();
};
