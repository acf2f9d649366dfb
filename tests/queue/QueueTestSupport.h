/*
 * Gives queue tests their building blocks: server and download records, repeatable file contents
 * with a checksum, and a fixture that runs a queue with its list. A test sets its options, calls
 * MakeQueue, adds items built with Server and Download and starts processing, while the queue's
 * status texts collect in `log`. The message pump is made before the queue and destroyed after it.
 */
#pragma once

#include "../mainwindow/GuiTestSupport.h"
#include "SettingsFixture.h"

#include "core/OptionTable.h"
#include "core/ServerInfo.h"
#include "core/SettingsStore.h"
#include "core/NotifyKinds.h"
#include "engine/TransferStatus.h"
#include "platform/gui/GuiMessagePump.h"
#include "queue/QueueListCtrl.h"

#include <openssl/evp.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace queuetest {

inline CServerInfo Server(const std::string& host, int port, const std::string& user, const std::string& pass)
{
    CServerInfo server;
    server.m_Host = host;
    server.m_nPort = port;
    server.m_User = user;
    server.m_Pass = pass;
    server.m_nServerType = SERVERTYPE_FTP;
    return server;
}

// `name` is the bare remote name, as the folder goes separately into the remote path. The priority
// is set on the finished item.
inline CQueueItem Download(const CServerInfo& server, const std::string& remoteFolder, const std::string& name,
                           const std::string& localFile, int priority = QUEUEPRIO_QUEUED, std::int64_t size = -1)
{
    CTransferFileInfo transfer;
    transfer.m_LocalFile = localFile;
    transfer.m_RemoteFile = name;
    transfer.m_RemotePath.SetPath(remoteFolder);
    transfer.m_bDownload = 1;
    transfer.m_nSize = size;
    transfer.m_Server = server;
    transfer.m_nTransferMode = TRANSFERMODE_BINARY;
    CQueueItem item(transfer);
    item.m_nPriority = priority;
    return item;
}

inline std::string Sha256(const std::string& bytes)
{
    // EVP_MAX_MD_SIZE has room for the digests EVP offers; for SHA-256 `length` becomes 32, which
    // gives 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xA7 gives "a", then "7".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Bytes that differ from file to file and from place to place within a file.
inline std::string Content(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps by definition, so the same size and seed give the same bytes on
    // every run. The multiplier is odd, so different seeds start from different values, and seed 0
    // starts from 1.
    unsigned value = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        value = value * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates.
        byte = static_cast<char>(value >> 16);
    }
    return bytes;
}

// A transfer queue of its own over real slot engines and its list, without a main window:
// the hooks only collect the log.
class QueueFixture : public testsupport::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        pump = std::make_unique<platform::gui::CGuiMessagePump>();
        CSettingsStore::SetValue(OPTION_USEMULTIPLECONNECTIONS, 1);
        // Failed items are retried at once unless a test sets a delay of its own before MakeQueue.
        CSettingsStore::SetValue(OPTION_RETRYDELAY, 0);
    }
    void TearDown() override
    {
        list.reset();
        queue.reset();
        pump.reset();
        SettingsFixture::TearDown();
    }
    // Makes the list with `slotCount` slots; options set before take effect.
    void MakeQueue(int slotCount)
    {
        CSettingsStore::SetValue(OPTION_TRANSFERAPICOUNT, slotCount);
        list.reset(); // a list never outlives the queue it shows
        queue = std::make_unique<CTransferQueue>();
        list = std::make_unique<CQueueListCtrl>(*queue);
        CQueueHooks hooks;
        hooks.showStatus = [this](const std::string& text, int) { log << QString::fromStdString(text); };
        queue->SetHooks(std::move(hooks));
        ASSERT_TRUE(queue->Create());
    }
    // Both halves are needed: after a stop the mode is already QUEUEPROCESS_NONE while cancelled
    // items are still active, and during a retry delay nothing is active although processing goes
    // on.
    bool Idle() const { return queue->ActiveCount() == 0 && queue->GetProcessingMode() == QUEUEPROCESS_NONE; }
    std::string Log() const { return log.join('\n').toStdString(); }
    bool LogHas(const QString& text) const { return !log.filter(text).isEmpty(); }

    std::unique_ptr<platform::gui::CGuiMessagePump> pump;
    std::unique_ptr<CTransferQueue> queue;
    std::unique_ptr<CQueueListCtrl> list; // shows `queue`
    QStringList log;
};

} // namespace queuetest
