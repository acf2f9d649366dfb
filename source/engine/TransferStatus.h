#pragma once

#include <cstdint>

// A progress report of a listing or file transfer, posted to the engine's owner window
// with NOTIFY_TRANSFER_STATUS; the receiver frees it. A notification without a record
// clears the progress display.
struct CTransferStatus {
    std::int64_t m_nBytesDone = 0; // bytes of the file in place, a resumed part included; a listing's bytes received
    int m_nPercent = -1;           // 0..100; -1 without a total and for a listing
    int m_nSecondsElapsed = 0;     // since the data started to flow
    int m_nSecondsLeft = -1;       // estimate; -1 when none can be made
    int m_nBytesPerSecond = 0;
    int m_nDirection = 0; // OPMODE_DOWNLOAD or OPMODE_UPLOAD; 0 for a listing
};
