#pragma once

#include "core/OptionTable.h"
#include "core/SpeedLimitRule.h"
#include "core/XmlDocument.h"
#include "platform/Registry.h"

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
// settings file ("Morovanta.xml" beside the program unless a file was named on the command
// line), one Item per option below Settings. Init and ChooseStorage pick one at start-up;
// XML mode once on stays on for the run.
//
// CACHE. Every read goes through a cache of one entry per option. In registry mode an entry
// lives 120 seconds, so a change made by another process is seen at most that late; in XML
// mode entries live for the run, the document in memory being the master copy that every
// change writes out whole.
//
// RULES. Every value a reader gets has passed the option's default and valid-range rule,
// whatever its source.
//
// LOCK. m_Lock is re-entrant and guards the cache, the mode, the document and both rule
// lists. LockXml lends the document with the lock held until UnlockXml on the same thread.
struct CSettingsCacheEntry {
    int bValid = 0;
    std::time_t nTime = 0; // when it was filled from the registry or by a write
    int nType = OPTION_TYPE_STRING; // kind of the last fill
    std::string text;
    int number = 0;
};

using SpeedLimitRuleList = std::list<std::unique_ptr<CSpeedLimitRule>>;

class CSettingsStore
{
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

    static void ExportSettings();
    static void ImportSettings();

    static bool LoadSpeedLimitRules();
    static void ParseSpeedLimitRules(SpeedLimitRuleList& list, const std::string& text);
    static std::string GetSpeedLimitRulesText(const SpeedLimitRuleList& list);
    static void ClearSpeedLimitRules();

    // Stored form of a server record, in a document (element Server) or an open registry key.
    static void SaveServerToXml(CXmlDocument& document, const CServerInfo& server);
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

    static const COptionInfo (&m_OptionTable)[OPTION_COUNT];
    static std::recursive_mutex m_Lock;
    static SpeedLimitRuleList m_DownloadRules;
    static SpeedLimitRuleList m_UploadRules;

private:
    static void EnsureInit();
    static std::time_t Now();
    static void LoadSettingsFile();
    static void FillCacheFromDocument();
    static bool CacheEntryUsable(CSettingsCacheEntry& entry);
    static void WriteToDocument(int id, const std::string& text, bool numeric);
    static bool SaveDocument();
    static void ApplyScrambleKey();

    static CSettingsCacheEntry m_Cache[OPTION_COUNT];
    static CXmlDocument m_Document;
    static std::string m_XmlFileName;
    static bool m_bInitialized;
    static bool m_bUseXml;
    static std::time_t (*m_Clock)();
};
