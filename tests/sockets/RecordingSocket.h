/*
 * Writes entries of the form who:what(error), so one vector shows the order in which a chain of
 * objects was entered. The layer logs before it forwards to its base class, so a line marks that a
 * call arrived, not that it succeeded. The socket logs the notifications that reach it, then runs
 * a hook through which a test can react. Log is held by reference and must outlive the objects
 * writing to it.
 */
#pragma once

// A socket and a layer that write every notification and call into one shared log,
// for the tests of the socket and of the layer chain.
#include "sockets/AsyncSocketEx.h"
#include "sockets/SocketLayer.h"

#include "MessagePump.h"

#include <functional>
#include <string>
#include <vector>

using Log = std::vector<std::string>;

// Entry("A", "ShutDown", 1) gives "A:ShutDown(1)". Searches rely on the colon after the name and
// the bracket after the call.
inline std::string Entry(const std::string& who, const std::string& what, int error)
{
    return who + ":" + what + "(" + std::to_string(error) + ")";
}

class CRecordingSocket : public CAsyncSocketEx {
public:
    explicit CRecordingSocket(Log& log, std::string name = "owner") : m_log(log), m_name(std::move(name)) {}

    // Runs inside a notification, after it was logged; may delete the socket.
    std::function<void(const std::string& what, int error)> onNotice;

    // The text is a copy, so it stays readable after the event's own buffer is moved or freed. A
    // null text is recorded as an empty string.
    struct ReceivedLayerEvent {
        CSocketLayer* layer;
        int kind;
        int code;
        std::intptr_t value;
        std::string text;
    };
    // Grows across batches until a test clears it; layerBatches keeps counting regardless.
    std::vector<ReceivedLayerEvent> layerEvents;
    // Texts taken over by OnLayerEvent (the rest are left to the base class).
    std::vector<std::unique_ptr<char[]>> keptTexts;
    bool keepTexts = false;
    int layerBatches = 0;

    // Matches any error code, because the compared prefix ends at the opening bracket. Sockets
    // that share a name and a log are counted together.
    int Count(const std::string& what) const
    {
        int count = 0;
        for (const std::string& line : m_log)
            count += line.rfind(m_name + ":" + what + "(", 0) == 0 ? 1 : 0;
        return count;
    }

protected:
    void OnAccept(int error) override { Notice("OnAccept", error); }
    void OnClose(int error) override { Notice("OnClose", error); }
    void OnConnect(int error) override { Notice("OnConnect", error); }
    void OnReceive(int error) override { Notice("OnReceive", error); }
    void OnSend(int error) override { Notice("OnSend", error); }

    int OnLayerEvent(std::list<CLayerEvent>& events) override
    {
        ++layerBatches;
        for (CLayerEvent& event : events) {
            // The text is copied here before the move below can empty the event.
            layerEvents.push_back(
                {event.layer, event.kind, event.code, event.value, event.text ? event.text.get() : ""});
            if (keepTexts && event.text)
                keptTexts.push_back(std::move(event.text));
        }
        // The base still gets the whole list, but events whose text was kept now carry a null
        // text.
        return CAsyncSocketEx::OnLayerEvent(events);
    }

private:
    void Notice(const std::string& what, int error)
    {
        // Logged first, so a hook that calls Count already sees the current notice. The hook runs
        // last, and no member is used here after it.
        m_log.push_back(Entry(m_name, what, error));
        if (onNotice)
            onNotice(what, error);
    }

    Log& m_log;
    std::string m_name;
};

// Passes everything through, logging each call and notification on its way.
class CRecordingLayer : public CSocketLayer {
public:
    CRecordingLayer(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}

    using CSocketLayer::PostSocketEvent;
    using CSocketLayer::RaiseLayerEvent;

    // Runs at the start of Connect (host form), e.g. to post events to the layer.
    std::function<void()> onConnectCall;

protected:
    // Recording before forwarding puts the lower layer's line ahead of the upper one's.
    void OnAccept(int error) override
    {
        Record("OnAccept", error);
        CSocketLayer::OnAccept(error);
    }
    void OnClose(int error) override
    {
        Record("OnClose", error);
        CSocketLayer::OnClose(error);
    }
    void OnConnect(int error) override
    {
        Record("OnConnect", error);
        CSocketLayer::OnConnect(error);
    }
    void OnReceive(int error) override
    {
        Record("OnReceive", error);
        CSocketLayer::OnReceive(error);
    }
    void OnSend(int error) override
    {
        Record("OnSend", error);
        CSocketLayer::OnSend(error);
    }

    // Calls carry no error yet, so they log a 0 that says nothing about their result.
    bool Accept(CAsyncSocketEx& target, platform::sockaddr* address, int* length) override
    {
        Record("Accept", 0);
        return CSocketLayer::Accept(target, address, length);
    }
    void Close() override
    {
        Record("Close", 0);
        CSocketLayer::Close();
    }
    bool Connect(const platform::sockaddr* address, int length) override
    {
        Record("ConnectAddress", 0);
        return CSocketLayer::Connect(address, length);
    }
    bool Connect(const std::string& host, unsigned port) override
    {
        Record("ConnectHost", 0);
        // Runs before the base starts connecting, so whatever it posts is already queued by then.
        if (onConnectCall)
            onConnectCall();
        return CSocketLayer::Connect(host, port);
    }
    bool Create(unsigned port, int type, long mask, const std::string& bind, int family) override
    {
        Record("Create", 0);
        return CSocketLayer::Create(port, type, mask, bind, family);
    }
    bool GetPeerName(std::string& address, unsigned& port) override
    {
        Record("GetPeerNameText", 0);
        return CSocketLayer::GetPeerName(address, port);
    }
    bool GetPeerName(platform::sockaddr* address, int* length) override
    {
        Record("GetPeerNameAddress", 0);
        return CSocketLayer::GetPeerName(address, length);
    }
    bool Listen(int backlog) override
    {
        Record("Listen", 0);
        return CSocketLayer::Listen(backlog);
    }
    int Receive(void* buffer, int length, int flags) override
    {
        Record("Receive", 0);
        return CSocketLayer::Receive(buffer, length, flags);
    }
    int Send(const void* buffer, int length, int flags) override
    {
        Record("Send", 0);
        return CSocketLayer::Send(buffer, length, flags);
    }
    bool ShutDown(int how) override
    {
        // The bracket holds the argument here, not an error.
        Record("ShutDown", how);
        return CSocketLayer::ShutDown(how);
    }

private:
    void Record(const std::string& what, int error) { m_log.push_back(Entry(m_name, what, error)); }

    Log& m_log;
    std::string m_name;
};

// A loopback address text of the family.
inline std::string LoopbackText(int family) { return family == platform::AF_INET ? "127.0.0.1" : "::1"; }

// A listening socket on the loopback address of the family, on a free port.
inline unsigned Listen(CAsyncSocketEx& listener, int family)
{
    // Port 0 makes the system pick a free one, so a returned 0 can only mean failure.
    if (!listener.Create(0, platform::SOCK_STREAM, platform::FD_ACCEPT, LoopbackText(family), family) ||
        !listener.Listen())
        return 0;
    std::string address;
    unsigned port = 0;
    listener.GetSockName(address, port);
    return port;
}
