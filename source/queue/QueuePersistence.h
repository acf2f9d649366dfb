#pragma once

#include "core/TransferFileInfo.h"

#include <string>
#include <vector>

class CQueueItem;
class CXmlDocument;

// A transfer as stored, with what the queue keeps beside it.
struct CStoredQueueItem {
    CTransferFileInfo transfer;
    int retryCount = 0;
    int openMode = 0;
};

// The stored forms of the transfer queue: the copy kept in the settings back end between
// runs (the settings file's TransferQueue element or the registry key
// Software\Morovanta\Queue), the XML export and the XML or text import.
//
// All instances share the stored copy under the named mutex "Morovanta Queue Mutex":
// each closing instance appends its items, the next one to start takes them all.
class CQueuePersistence {
public:
    // Appends the items to the stored copy. Passwords are stored only when the program
    // does not run in secure mode and the server does not say not to remember it.
    static void Save(const std::vector<const CQueueItem*>& items);

    // Takes every stored item out of the stored copy, valid ones into `loaded`; `failures`
    // counts those that could not be restored (XML) and `badRegistryItems` those of the
    // registry. Items that could not be read are kept in the file AsideFileName() names
    // (the settings file's folder), never dropped.
    static void Load(std::vector<CStoredQueueItem>& loaded, int& failures, int& badRegistryItems);
    static std::string AsideFileName();

    // Writes an export document; false when the file cannot be written.
    static bool Export(const std::string& path, const std::vector<const CQueueItem*>& items, bool withPasswords);

    enum class ImportResult { Ok, NotOpened, NoQueue, TextError };
    // Reads an XML export or a text file. Items that are not valid count in `refused`.
    // Every imported item is made safe: its open mode is none and its local file must be
    // an absolute path without "." or ".." segments (else it is refused).
    static ImportResult Import(const std::string& path, std::vector<CStoredQueueItem>& items, int& refused,
                               bool& isText);

    // The checks of an item read back: local and remote file, remote folder.
    static bool IsValid(const CTransferFileInfo& transfer);
    // An absolute local path with no empty, "." or ".." segment.
    static bool IsSafeLocalPath(const std::string& path);

    static constexpr const char* kMutexName = "Morovanta Queue Mutex";
    static constexpr const char* kRegistryKey = "Software\\Morovanta\\Queue";

private:
    static void WriteItem(CXmlDocument& document, const CQueueItem& item, bool exportForm, bool withPassword);
    static bool ReadItem(CXmlDocument& document, bool anyOrder, CStoredQueueItem& item);
};
