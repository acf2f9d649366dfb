/*
 * Answers ident queries about the program's own control connections from one background thread
 * shared by the process. Constructing a registration adds it to the singleton's list and then
 * starts the thread if none runs; the thread creates the listeners and pumps messages until the
 * last registration's destructor posts WM_QUIT and waits. Accepted sockets are checked against the
 * list, and Answer later looks up a request's port pair in that same list. Where both mutexes are
 * needed, the service lock comes before the ident lock, and waits for the thread hold the former
 * alone, because the thread itself needs the latter.
 */
#include "sockets/IdentServer.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/LogLine.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Messages.h"
#include "platform/SocketErrors.h"
#include "platform/Thread.h"
#include "sockets/IdentConnection.h"
#include "StringTable.h"

using namespace platform;

namespace {

constexpr unsigned kIdentRequestFrom = 2012;
constexpr unsigned kIdentServerStarted = 2013;
constexpr unsigned kIdentServerStopped = 2014;

// Thread message of the service thread: start the IPv6 listener when it is missing.
constexpr UINT kStartIpv6Listener = WM_APP + 1;

std::string TrimRight(std::string text)
{
    // The cast matters: std::isspace is undefined for negative values, which bytes above 127
    // become where char is signed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

void SkipSpace(const std::string& text, std::size_t& at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
}

// A decimal number of 1 to 65535 at `at`, after optional white space.
bool ReadPort(const std::string& text, std::size_t& at, unsigned& port)
{
    SkipSpace(text, at);
    const std::size_t start = at;
    unsigned long value = 0;
    // The test of value ends the loop once the number exceeds 65535, so a long run of digits
    // cannot overflow: "999999" stops at 99999 and is rejected below. Leading zeros pass, "00021"
    // gives 21.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value <= 65535) {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
    }
    if (at == start || value < 1 || value > 65535)
        return false;
    port = static_cast<unsigned>(value);
    return true;
}

// "<port>, <port>" with white space allowed around the comma; text after it is ignored.
bool ParsePortPair(const std::string& line, unsigned& localPort, unsigned& remotePort)
{
    // The read position moves from step to step: in "50321 , 21" it is 5 after the first number, 6
    // after the space and 7 after the comma.
    std::size_t at = 0;
    if (!ReadPort(line, at, localPort))
        return false;
    SkipSpace(line, at);
    if (at >= line.size() || line[at] != ',')
        return false;
    ++at;
    return ReadPort(line, at, remotePort);
}

} // namespace

// The process-wide state of the service and its thread.
class CIdentService {
public:
    static CIdentService& Get()
    {
        static CIdentService service;
        return service;
    }

    std::mutex m_Lock;        // the ident lock
    std::mutex m_ServiceLock; // orders the service's start and stop; never taken by the service thread
    std::vector<CIdentServer*> m_Registrations;
    CIdentServer* m_pListener4 = nullptr;
    CIdentServer* m_pListener6 = nullptr;
    CIdentServer* m_pStoppingLog = nullptr; // the last registration while it goes
    unsigned m_nPort = 113;
    ThreadHandle m_Thread;

    // The log of the service's lines; the ident lock is held.
    CEngineLog* CurrentLog() const
    {
        // Register appends and std::erase keeps the order, so the front is the oldest; when it
        // goes, the next one takes over.
        if (!m_Registrations.empty())
            return m_Registrations.front();
        return m_pStoppingLog;
    }

    // Starts the thread, or its IPv6 listener; the service lock is held.
    void EnsureRunning(bool ipv6)
    {
        if (m_Thread) {
            // Listeners belong to the service thread, so the wish is posted to it. Repeated posts
            // do no harm: Run ignores them once it has an IPv6 listener.
            if (ipv6)
                PostThreadMessage(m_Thread.GetId(), kStartIpv6Listener, 0, 0);
            return;
        }
        // Shared with the thread's lambda, because this function may return between the setting of
        // done and notify_all; the condition must outlive that call.
        auto started = std::make_shared<Started>();
        m_Thread = CreateThread([this, ipv6, started] { return Run(ipv6, *started); });
        // Without a thread nothing would set done and the wait would hang. m_Thread stays empty,
        // so the next registration tries again.
        if (!m_Thread)
            return;
        std::unique_lock wait(started->mutex);
        started->condition.wait(wait, [&] { return started->done; });
    }

    // Ends the thread and waits for it; the service lock is held, the ident lock not.
    void Stop(ThreadHandle thread)
    {
        PostThreadMessage(thread.GetId(), WM_QUIT, 0, 0);
        thread.Wait(INFINITE);
    }

private:
    struct Started {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
    };

    // Listens first and takes the lock afterwards, since StartListening locks the same
    // non-recursive mutex. The slot is filled even if listening failed, which is why IsListening
    // also tests m_bListening.
    static std::unique_ptr<CIdentServer> MakeListener(int family, CIdentServer*& slot, std::mutex& lock)
    {
        std::unique_ptr<CIdentServer> listener(new CIdentServer(family));
        listener->StartListening();
        std::lock_guard guard(lock);
        slot = listener.get();
        return listener;
    }

    DWORD Run(bool ipv6, Started& started)
    {
        std::unique_ptr<CIdentServer> listener4 = MakeListener(AF_INET, m_pListener4, m_Lock);
        std::unique_ptr<CIdentServer> listener6;
        if (ipv6)
            listener6 = MakeListener(AF_INET6, m_pListener6, m_Lock);
        {
            std::lock_guard guard(started.mutex);
            started.done = true;
        }
        started.condition.notify_all();

        MSG msg;
        while (GetMessage(msg, kNoWindow, 0, 0) > 0) {
            if (msg.hwnd == kNoWindow && msg.message == kStartIpv6Listener && !listener6)
                listener6 = MakeListener(AF_INET6, m_pListener6, m_Lock);
            DispatchMessage(msg);
        }
        {
            std::lock_guard guard(m_Lock);
            // Withdrawn under the lock before the objects are destroyed, so that IsListening
            // cannot follow a pointer into a dead listener.
            m_pListener4 = nullptr;
            m_pListener6 = nullptr;
        }
        listener6.reset();
        listener4.reset();
        return 0;
    }
};

CIdentServer::CIdentServer(CAsyncSocketEx& connection, CEngineLog& log)
    : m_Role(Role::Connection), m_pConnection(&connection)
{
    SetParent(&log);
    Register();
}

CIdentServer::CIdentServer(CEngineLog* log) : m_Role(Role::Permanent)
{
    SetParent(log);
    Register();
}

CIdentServer::CIdentServer(int family) : m_Role(Role::Listener) { SetFamily(family); }

void CIdentServer::Register()
{
    CIdentService& service = CIdentService::Get();
    // Held until the thread has reported its start, so a registration that goes at the same moment
    // cannot stop a half-started service.
    std::lock_guard order(service.m_ServiceLock);
    {
        std::lock_guard guard(service.m_Lock);
        RecordConnectionEnds();
        service.m_Registrations.push_back(this);
    }
    // Comes after the entry in the list, so that the listener's start or failure line finds a log
    // to go to.
    service.EnsureRunning(CSettingsStore::GetNumber(OPTION_ENABLEIPV6) != 0);
}

CIdentServer::~CIdentServer()
{
    // A listener is destroyed on the service thread while another thread holds the service lock
    // and waits for it. Taking that lock here would deadlock.
    if (m_Role == Role::Listener) {
        StopListening();
        return;
    }
    CIdentService& service = CIdentService::Get();
    std::lock_guard order(service.m_ServiceLock);
    ThreadHandle stopping;
    {
        std::lock_guard guard(service.m_Lock);
        std::erase(service.m_Registrations, this);
        if (service.m_Registrations.empty()) {
            // This object is still whole while its destructor body runs, so the closing line can
            // go to its log although the list is empty.
            service.m_pStoppingLog = this;
            stopping = std::move(service.m_Thread);
            service.m_Thread = ThreadHandle();
        }
    }
    if (!stopping)
        return;
    // The ident lock must be free here: Run takes it to clear its pointers and the listeners take
    // it to log, so this wait would otherwise not end.
    service.Stop(stopping);
    std::lock_guard guard(service.m_Lock);
    service.m_pStoppingLog = nullptr;
}

// Expects the caller to hold the ident lock. A failed look-up leaves port 0 or an empty address,
// which Answer cannot match, as parsed ports start at 1 and the peer address must not be empty.
void CIdentServer::RecordConnectionEnds()
{
    if (m_Role != Role::Connection)
        return;
    std::string localAddress;
    if (!m_pConnection->GetSockName(localAddress, m_nLocalPort))
        m_nLocalPort = 0;
    if (!m_pConnection->GetPeerName(m_PeerAddress, m_nPeerPort)) {
        m_PeerAddress.clear();
        m_nPeerPort = 0;
    }
}

void CIdentServer::UpdateConnectionEnds()
{
    std::lock_guard guard(CIdentService::Get().m_Lock);
    RecordConnectionEnds();
}

void CIdentServer::SetListenPort(unsigned port)
{
    // A running listener keeps its port. StartListening reads the value once, so an IPv6 listener
    // added later takes the port set by then.
    std::lock_guard guard(CIdentService::Get().m_Lock);
    CIdentService::Get().m_nPort = port;
}

unsigned CIdentServer::GetListenPort()
{
    std::lock_guard guard(CIdentService::Get().m_Lock);
    return CIdentService::Get().m_nPort;
}

bool CIdentServer::IsListening(int family)
{
    CIdentService& service = CIdentService::Get();
    std::lock_guard guard(service.m_Lock);
    const CIdentServer* listener = family == AF_INET6 ? service.m_pListener6 : service.m_pListener4;
    return listener != nullptr && listener->m_bListening;
}

std::string CIdentServer::Answer(const std::string& line, const std::string& requester)
{
    // The reply repeats the request; a CR, NUL or other control byte in it would make it
    // more than the one line the asker reads.
    std::string request = TrimRight(line);
    for (char& c : request) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            c = '?';
    }
    unsigned localPort = 0;
    unsigned remotePort = 0;
    if (!ParsePortPair(request, localPort, remotePort))
        return request + " : ERROR : UNKNOWN-ERROR";

    bool known = false;
    {
        CIdentService& service = CIdentService::Get();
        std::lock_guard guard(service.m_Lock);
        known = std::any_of(service.m_Registrations.begin(), service.m_Registrations.end(), [&](const CIdentServer* r) {
            // A registration with local port 50321 and peer port 21 matches the request "50321,
            // 21", provided the asker's address equals the recorded one as text.
            return r->m_Role == Role::Connection && r->m_nLocalPort == localPort && r->m_nPeerPort == remotePort &&
                   !r->m_PeerAddress.empty() && r->m_PeerAddress == requester;
        });
    }
    if (!known)
        return request + " : ERROR : NO-USER";
    return request + " : USERID : " + CSettingsStore::GetText(OPTION_IDENTOS) + " : " +
           CSettingsStore::GetText(OPTION_IDENTUSERID);
}

std::string CIdentServer::OverlongAnswer() { return "0 , 0 : ERROR : UNKNOWN-ERROR"; }

bool CIdentServer::StartListening()
{
    const unsigned port = GetListenPort();
    bool listening = false;
    const SOCKET handle = platform::socket(GetFamily(), SOCK_STREAM, 0);
    if (handle != INVALID_SOCKET) {
        if (!Attach(handle)) {
            // Saved because closesocket may replace the last error, which the log line below
            // reports.
            const int error = WSAGetLastError();
            closesocket(handle);
            WSASetLastError(error);
        } else {
            // The replies leave closed connections of the port behind (TIME_WAIT); a new
            // start must still be able to bind it.
            const int on = 1;
            SetSockOpt(SO_REUSEADDR, &on, sizeof on);
            // The option acts on binding and so has to be set before it. A failed Bind skips
            // Listen, which keeps Bind's error for the message.
            listening = Bind(port, "") && Listen(5);
        }
    }
    if (listening) {
        {
            std::lock_guard guard(CIdentService::Get().m_Lock);
            m_bListening = true;
        }
        LogServiceLine(LOGTYPE_STATUS, resources::LoadString(kIdentServerStarted));
        return true;
    }
    const int error = WSAGetLastError();
    Close();
    LogServiceLine(LOGTYPE_ERROR,
                   "Ident server could not listen on port " + std::to_string(port) + ": " + WsaErrorText(error));
    return false;
}

void CIdentServer::StopListening()
{
    // The connections were given a reference to this listener, so they end while it is still
    // whole.
    m_Connections.clear();
    const bool wasListening = m_bListening;
    {
        std::lock_guard guard(CIdentService::Get().m_Lock);
        m_bListening = false;
    }
    Close();
    if (wasListening)
        LogServiceLine(LOGTYPE_STATUS, resources::LoadString(kIdentServerStopped));
}

void CIdentServer::RemoveConnection(CIdentConnection* connection)
{
    // Erasing the pointer destroys the connection, so one that calls this for itself must not
    // touch its members afterwards. An unknown pointer removes nothing.
    m_Connections.remove_if([connection](const std::unique_ptr<CIdentConnection>& c) { return c.get() == connection; });
}

void CIdentServer::LogServiceLine(int type, const std::string& text)
{
    std::lock_guard guard(CIdentService::Get().m_Lock);
    // Sending under the lock keeps the log's owner alive meanwhile: its destructor needs the same
    // lock to leave the list.
    if (CEngineLog* log = CIdentService::Get().CurrentLog())
        log->SendLogMessage(type, text);
}

void CIdentServer::OnAccept(int error)
{
    if (error != 0)
        return;
    auto connection = std::make_unique<CIdentConnection>(*this);
    if (!Accept(*connection))
        return;
    connection->AsyncSelect(kAllNetworkEvents);
    std::string address;
    unsigned port = 0;
    const bool known = connection->GetPeerName(address, port);
    connection->SetRequester(known ? address : std::string());

    CIdentService& service = CIdentService::Get();
    std::unique_lock guard(service.m_Lock);
    CEngineLog* log = service.CurrentLog();
    if (CSettingsStore::GetNumber(OPTION_IDENTREPLYSAMEIP) != 0) {
        // An asker without a known address counts as unregistered. Permanent registrations have an
        // empty peer address and so admit nobody.
        const bool registered =
            known &&
            std::any_of(service.m_Registrations.begin(), service.m_Registrations.end(), [&](const CIdentServer* r) {
                return !r->m_PeerAddress.empty() && r->m_PeerAddress == address;
            });
        if (!registered)
            return; // refused without a reply: the connection closes as it goes
        if (log)
            log->LogMessage(LOGTYPE_STATUS, "Ident request from : %s", address);
    } else if (known && log) {
        log->LogMessageId(LOGTYPE_STATUS, kIdentRequestFrom, address);
    }
    guard.unlock();
    m_Connections.push_back(std::move(connection));
}
