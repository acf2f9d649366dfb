/*
 * Reads the stored items of one owner from a settings document in slices, keeping the position on
 * the next unread item. The constructor finds the first item, ReadSome consumes items and collects
 * the XML of those it rejects, and RemainingXml gives everything not loaded without moving the
 * reader.
 */
#include "queue/StoredQueueReader.h"

#include <utility>

CStoredQueueReader::CStoredQueueReader(const CXmlDocument& document, std::string owner)
    : m_Document(document), m_Owner(std::move(owner))
{
    m_Document.ResetPosition();
    m_bHaveItem = NextItem();
}

// Empty queues and those of other owners are passed over, so several queues of the same owner read
// as one sequence.
bool CStoredQueueReader::NextItem()
{
    for (;;) {
        if (m_bInQueue) {
            if (m_Document.FindChildElement("QueueItem"))
                return true;
            m_Document.LeaveElement();
            m_bInQueue = false;
        }
        bool found = false;
        while (!found && m_Document.FindChildElement("TransferQueue"))
            found = m_Document.GetChildAttribute("Instance") == m_Owner;
        if (!found)
            return false;
        m_Document.EnterElement();
        m_bInQueue = true;
    }
}

bool CStoredQueueReader::ReadSome(std::size_t count, std::vector<CStoredQueueItem>& loaded)
{
    for (std::size_t n = 0; n < count && m_bHaveItem; ++n) {
        CStoredQueueItem item;
        if (CQueuePersistence::ReadItem(m_Document, false, item) && CQueuePersistence::IsValid(item.transfer)) {
            loaded.push_back(std::move(item));
        } else {
            ++m_nFailures;
            m_FailedXml.append(m_Document.GetChildElementXml()).append("\r\n");
        }
        m_bHaveItem = NextItem();
    }
    return m_bHaveItem;
}

std::string CStoredQueueReader::RemainingXml()
{
    // Rejected items come first, so a save made in mid-load keeps them too.
    std::string xml = m_FailedXml;
    if (!m_bHaveItem)
        return xml;
    const std::string kPlace = "remaining";
    m_Document.SavePosition(kPlace);
    const bool inQueue = m_bInQueue;
    do
        xml.append(m_Document.GetChildElementXml()).append("\r\n");
    while (NextItem());
    m_Document.RestorePosition(kPlace);
    // NextItem changes this flag while running ahead; it must match the restored position again.
    m_bInQueue = inQueue;
    return xml;
}

void CStoredQueueReader::PutFailedAside() const
{
    if (!m_FailedXml.empty())
        CQueuePersistence::PutAside(m_FailedXml);
}
