#pragma once

// A loopback server of CAsyncSocketEx objects: a listener that accepts every
// connection into a recording peer socket.
#include "RecordingSocket.h"

#include <gtest/gtest.h>

#include <memory>

class LoopbackServer {
public:
    LoopbackServer(Log& log, int family) : m_log(log), listener(log, "listener")
    {
        port = Listen(listener, family);
        listener.onNotice = [this](const std::string& what, int) {
            if (what != "OnAccept")
                return;
            auto peer = std::make_unique<CRecordingSocket>(m_log, "peer");
            if (listener.Accept(*peer)) {
                peer->AsyncSelect(platform::FD_READ | platform::FD_WRITE | platform::FD_CLOSE);
                peers.push_back(std::move(peer));
            }
        };
    }

    CRecordingSocket& Peer(std::size_t index = 0) { return *peers.at(index); }

private:
    Log& m_log;

public:
    CRecordingSocket listener;
    unsigned port = 0;
    std::vector<std::unique_ptr<CRecordingSocket>> peers;
};

// The entries of one party in the log, in order.
inline Log EntriesOf(const Log& log, const std::string& who)
{
    Log entries;
    for (const std::string& line : log) {
        if (line.rfind(who + ":", 0) == 0)
            entries.push_back(line);
    }
    return entries;
}

// Reads everything the socket has now.
inline std::string ReceiveAll(CAsyncSocketEx& socket)
{
    std::string data;
    char buffer[4096];
    for (;;) {
        const int received = socket.Receive(buffer, sizeof buffer);
        if (received <= 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(received));
    }
}
