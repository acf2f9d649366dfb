#pragma once

#include "queue/QueuePersistence.h"

#include "core/XmlDocument.h"

#include <cstddef>
#include <string>
#include <vector>

// The items of the stored queues an instance took over at start (CQueuePersistence::Take),
// read a slice at a time from a private copy of the settings document, so that reading a
// queue of any length never holds the settings store or the GUI thread for long.
//
// Until the last item is read the stored copy on disk still holds the taken queues as they
// were; a store or save of the queue meanwhile writes RemainingXml beside the items read so
// far, so that no item is ever lost or stored twice.
class CStoredQueueReader {
public:
    // `document`: the settings document just after the take; `owner`: this instance's name,
    // which marks the queues taken.
    CStoredQueueReader(const CXmlDocument& document, std::string owner);

    // Reads up to `count` more items, the valid ones into `loaded`; false when no item is
    // left to read.
    bool ReadSome(std::size_t count, std::vector<CStoredQueueItem>& loaded);
    // The stored form (QueueItem elements) of the items that could not be read and of those
    // not read yet, in their stored order.
    std::string RemainingXml();
    // The items that could not be read so far.
    int Failures() const { return m_nFailures; }
    // Writes the items that could not be read into a file of their own (the import reads
    // it); nothing when there are none.
    void PutFailedAside() const;

private:
    // Moves to the next item to read: afterwards the child position stands on it. False
    // when there is none.
    bool NextItem();

    CXmlDocument m_Document;
    std::string m_Owner;
    bool m_bInQueue = false;  // inside one of the taken TransferQueue elements
    bool m_bHaveItem = false; // the child position stands on an item not read yet
    int m_nFailures = 0;
    std::string m_FailedXml;
};
