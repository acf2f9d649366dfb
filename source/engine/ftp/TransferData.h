#pragma once

#include <cstdint>

// What a file transfer hands to its data connection, by copy, just before the transfer
// command. The data connection lowers m_nTransferLeft as the file moves; in a listing it
// counts the bytes received in m_nTransferSize.
struct CTransferData {
    int m_bResume = 0;                 // a download appends after REST, an upload uses APPE
    int m_bAscii = 0;                  // ASCII transfer: uploads get CR LF line ends
    std::int64_t m_nTransferSize = -1; // size of the whole file; -1 when unknown
    std::int64_t m_nTransferLeft = -1; // bytes still to move
    std::int64_t m_nTransferStart = 0; // bytes already in place before this transfer
};
