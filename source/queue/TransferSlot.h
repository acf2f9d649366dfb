#pragma once

#include <ctime>
#include <memory>
#include <optional>

class CMorovantaApi;

// One transfer slot: an engine of the queue's own with its own connection.
struct CTransferSlot {
    std::unique_ptr<CMorovantaApi> m_pApi;
    std::optional<std::time_t> m_IdleSince; // when its last item ended; none while busy or disconnected
    bool m_bBusy = false;
};

// What the queue learned about one server.
struct CQueueServerStats {
    int m_nMaxConnections = 0; // 0: no limit learned
    int m_nFailures = 0;       // failed connects, counted up to 5
    int m_nConnections = 0;    // slot transfers to the server that run now
};
