#pragma once

#include <cstddef>
#include <string>

#include "sockets/AsyncSocketEx.h"

class CIdentServer;

// One accepted ident request: reads one request line, sends one reply and closes. Lives
// on the service thread, owned by its listener, which it asks to destroy it.
class CIdentConnection : public CAsyncSocketEx {
public:
    // The longest request line, line end included.
    static constexpr std::size_t kMaxRequest = 1000;

    explicit CIdentConnection(CIdentServer& listener);
    ~CIdentConnection() override = default;

    // The asker's address text, recorded at accept.
    void SetRequester(const std::string& address) { m_Requester = address; }

protected:
    void OnReceive(int error) override;
    void OnClose(int error) override;

private:
    // Sends the reply and ends the connection; the object is gone afterwards.
    void Reply(const std::string& reply);
    void Finish();

    CIdentServer& m_Listener;
    char m_Buffer[1024] = {};
    std::size_t m_nLength = 0;
    bool m_bAnswered = false;
    std::string m_Requester;
};
