#pragma once

#include "queue/TransferSlot.h"

#include "platform/Types.h"

#include <memory>

// A transfer slot's engine: an API object of its own that posts to the queue's window on
// the slot's message. Its destructor ends the engine's thread.
class CEngineSlot : public CQueueSlotEngine {
public:
    CEngineSlot();
    ~CEngineSlot() override;
    // Starts the engine; false when it cannot start.
    bool Init(platform::HWND window, platform::UINT message);

    int Connect(const CServerInfo& server) override;
    int FileTransfer(const CTransferFileInfo& transfer) override;
    int Disconnect() override;
    int Cancel() override;
    bool IsConnected() override;
    bool IsBusy() override;
    bool GetCurrentServer(CServerInfo& server) override;
    CMorovantaApi* Api() override { return m_pApi.get(); }

private:
    std::unique_ptr<CMorovantaApi> m_pApi;
};
