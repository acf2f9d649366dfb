#pragma once

#include "core/ServerInfo.h"
#include "core/TransferFileInfo.h"

#include <ctime>
#include <memory>
#include <optional>

class CMorovantaApi;

// What the transfer queue asks of the engine of one slot: the four steps of an item
// (connect, transfer, disconnect, cancel) and what it reads before choosing a slot. The
// results are the engine's REPLY_ codes. The program's slots are engines (CEngineSlot);
// a scheduling test puts stand-ins of its own in their place.
class CQueueSlotEngine {
public:
    virtual ~CQueueSlotEngine() = default;
    virtual int Connect(const CServerInfo& server) = 0;
    virtual int FileTransfer(const CTransferFileInfo& transfer) = 0;
    virtual int Disconnect() = 0;
    virtual int Cancel() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsBusy() = 0;
    // The server of the connection; false while none is connected.
    virtual bool GetCurrentServer(CServerInfo& server) = 0;
    // The engine behind the slot, to which its questions are answered; null for a stand-in.
    virtual CMorovantaApi* Api() = 0;
};

// One transfer slot: an engine of the queue's own with its own connection.
struct CTransferSlot {
    std::unique_ptr<CQueueSlotEngine> m_pEngine;
    std::optional<std::time_t> m_IdleSince; // when its last item ended; none while busy or disconnected
    bool m_bBusy = false;
};

// What the queue learned about one server.
struct CQueueServerStats {
    int m_nMaxConnections = 0; // 0: no limit learned
    int m_nFailures = 0;       // failed connects, counted up to 5
    int m_nConnections = 0;    // slot transfers to the server that run now
};
