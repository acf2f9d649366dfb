/*
 * Collects a request in a fixed buffer until a line feed arrives, has CIdentServer form the
 * answer, sends it and ends the connection. Reply and Finish both end with the listener destroying
 * the object, so callers must return at once and touch no member.
 */
#include "sockets/IdentConnection.h"

#include <cstring>

#include "core/LogLine.h"
#include "platform/SocketErrors.h"
#include "sockets/IdentServer.h"

using namespace platform;

CIdentConnection::CIdentConnection(CIdentServer& listener) : m_Listener(listener) {}

void CIdentConnection::OnReceive(int)
{
    if (m_bAnswered)
        return;
    if (m_nLength >= kMaxRequest) {
        Reply(CIdentServer::OverlongAnswer());
        return;
    }
    const int received = Receive(m_Buffer + m_nLength, static_cast<int>(kMaxRequest - m_nLength));
    if (received == 0 || (received < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
        Finish();
        return;
    }
    if (received < 0)
        return;
    const std::size_t searchFrom = m_nLength;
    m_nLength += static_cast<std::size_t>(received);
    // Only the new bytes are searched, as the earlier ones held no line feed.
    const void* lineFeed = std::memchr(m_Buffer + searchFrom, '\n', m_nLength - searchFrom);
    if (lineFeed == nullptr) {
        if (m_nLength >= kMaxRequest)
            Reply(CIdentServer::OverlongAnswer());
        return;
    }
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - m_Buffer);
    // For "40000, 21\r\n" the line feed is at 10 and end moves to 9, leaving "40000, 21".
    if (end > 0 && m_Buffer[end - 1] == '\r')
        --end;
    Reply(CIdentServer::Answer(std::string(m_Buffer, end), m_Requester));
}

void CIdentConnection::Reply(const std::string& reply)
{
    // Set first, so that an OnReceive during the steps below does not answer twice.
    m_bAnswered = true;
    m_Listener.LogServiceLine(LOGTYPE_DEBUG_INFO, "Sending ident response: " + reply);
    const std::string line = reply + "\r\n";
    Send(line.data(), static_cast<int>(line.size()));
    // Bytes still unread would make the close a reset that can discard the reply at the
    // asker; what it sent beyond the line is dropped first.
    char discard[1024];
    while (Receive(discard, sizeof discard) > 0) {
    }
    ShutDown(SD_SEND);
    Finish();
}

void CIdentConnection::OnClose(int) { Finish(); }

void CIdentConnection::Finish()
{
    Close();
    m_Listener.RemoveConnection(this); // destroys this object
}
