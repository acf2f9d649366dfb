#pragma once

#include "core/TransferFileInfo.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CQueueItem;
class CStoredQueueReader;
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
// All instances share the stored copy under the named mutex "Morovanta Queue Mutex".
//
// In the settings file the queue of a running instance is kept up to date while it runs
// (Store, soon after every change): its own TransferQueue element, marked with the
// instance's name (attribute Instance). A running instance holds the named mutex
// "Morovanta Queue Owner <name>" for its whole life, so a marked queue whose owner's mutex
// is free belongs to an instance that ended, however it ended. At close an instance
// appends its items to the shared, unmarked TransferQueue and drops its marked one; an
// instance that starts takes the shared queue and the queues of ended instances, marking
// them as its own in the same step, so that no item is ever lost or loaded twice.
// In registry mode the same holds: the shared queue is the key kRegistryKey, the queue of
// a running instance the key kInstanceRegistryKey\<name>, each item a numbered sub-key.
class CQueuePersistence {
public:
    // Appends the items to the stored copy. Passwords are stored only when the program
    // does not run in secure mode and the server does not say not to remember it.
    // `notLoaded`: QueueItem elements of a load still under way (CStoredQueueReader's
    // RemainingXml), stored after the items.
    static void Save(const std::vector<const CQueueItem*>& items, const std::string& notLoaded = {});
    // The same for a queue that may change while the save waits for another instance's
    // lock (its question lets events run): what to store is asked once the lock is held.
    struct QueueToStore {
        std::vector<const CQueueItem*> items;
        std::string notLoaded;
    };
    static void Save(const std::function<QueueToStore()>& queue);
    // Replaces this instance's own stored queue by `items` and `notLoaded` (as in Save).
    // Time and memory linear in the number of items in the settings file.
    // False when another instance held the stored queue too long: nothing was written.
    static bool Store(const std::vector<const CQueueItem*>& items, const std::string& notLoaded = {});

    // Takes every stored item out of the stored copy, valid ones into `loaded`; `failures`
    // counts those that could not be restored (XML) and `badRegistryItems` those of the
    // registry. Items that could not be read are kept in the file AsideFileName() names
    // (the settings file's folder), never dropped; that file holds only those items.
    static void Load(std::vector<CStoredQueueItem>& loaded, int& failures, int& badRegistryItems);
    // The first half of Load, which holds the locks only briefly: the stored queues become
    // this instance's own on disk in one step, the registry's items go into `loaded`, and
    // the settings file's items are left to the reader given back (null in registry mode or
    // when the stored queue stayed locked), to be read in slices.
    static std::unique_ptr<CStoredQueueReader> Take(std::vector<CStoredQueueItem>& loaded, int& badRegistryItems);
    static std::string AsideFileName();
    // Writes QueueItem elements into a new file named like AsideFileName.
    static void PutAside(const std::string& itemsXml);
    // This instance's name in the stored queue.
    static const std::string& InstanceName();
    // True when another instance of the program runs (it holds its queue's owner mutex),
    // or when that cannot be told.
    static bool OtherInstanceRuns();
    // The accounts (CPasswordStore::AccountName) of every stored queue record: the shared
    // queue and the running or ended instances' queues, in the settings file and the
    // registry, and the items kept aside in the settings file's folder. Linear in the
    // number of stored items.
    static std::set<std::string> StoredAccounts();

    // Writes an export document; false when the file cannot be written.
    static bool Export(const std::string& path, const std::vector<const CQueueItem*>& items, bool withPasswords);

    enum class ImportResult { Ok, NotOpened, NoQueue, TextError };
    // Reads an XML export or a text file. Items that are not valid are named in `refused`
    // (their remote file). Every imported item is made safe: its open mode is none, its
    // local file must be an absolute path without "." or ".." segments, and its direction
    // (0 or 1) and transfer mode (0, ASCII or binary) must be values the queue knows (else
    // it is refused).
    static ImportResult Import(const std::string& path, std::vector<CStoredQueueItem>& items,
                               std::vector<std::string>& refused, bool& isText);

    // The checks of an item read back: local and remote file, remote folder.
    static bool IsValid(const CTransferFileInfo& transfer);
    // An absolute local path with no empty, "." or ".." segment.
    static bool IsSafeLocalPath(const std::string& path);

    static constexpr const char* kMutexName = "Morovanta Queue Mutex";
    static constexpr const char* kRegistryKey = "Software\\Morovanta\\Queue";
    static constexpr const char* kInstanceRegistryKey = "Software\\Morovanta\\Instance Queues";

private:
    friend class CStoredQueueReader;

    // The stored form of one item as XML text, ending with a line break.
    static void AppendItemXml(std::string& xml, const CQueueItem& item, bool exportForm, bool withPassword);
    // A whole TransferQueue element; `owner` "" for the shared queue. `before` and `after`
    // are stored QueueItem elements around the items.
    static std::string QueueXml(const std::vector<const CQueueItem*>& items, const std::string& owner,
                                const std::string& before, const std::string& after, bool exportForm,
                                bool withPasswords);
    static bool ReadItem(CXmlDocument& document, bool anyOrder, CStoredQueueItem& item);
};
