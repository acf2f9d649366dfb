#pragma once

#include <list>
#include <memory>
#include <string>

#include "core/EngineLog.h"
#include "sockets/AsyncSocketEx.h"

class CIdentConnection;

// The program's own ident service (RFC 1413): FTP servers that ask who owns a connection
// get the configured system name (OPTION_IDENTOS) and user id (OPTION_IDENTUSERID).
//
// ROLES. One class, three roles: a registration for a control connection (it records the
// connection's local port and its peer's address and port), a permanent registration of a
// protocol thread (it records nothing), and a listener (one per address family). The
// first registration of the process starts the service, the last one to go stops it.
//
// SERVICE THREAD. The listeners and the connections they accept live on a thread of the
// service's own, started with the first registration and ended (and waited for) when the
// last one goes. So a listener never outlives the registrations: an engine that ends takes
// its registrations along, and the service never reaches its objects afterwards.
//
// LOG. The service writes to the log of the oldest registration, looked up under the ident
// lock for every line; while the last registration goes, to that one's log.
//
// WHO GETS AN ANSWER. A request names a port pair: the port on this machine, then the
// port on the asker's. Only a pair that is the local port and the peer port of a live
// registered control connection, asked by that connection's peer address, gets the USERID
// reply; any other well-formed request gets "NO-USER", and a malformed, out-of-range or
// overlong one "UNKNOWN-ERROR". With OPTION_IDENTREPLYSAMEIP on, an asker whose address
// is no registered peer address is disconnected without a reply.
//
// LOCK. One process-wide lock (the ident lock) guards the list of registrations, what they
// recorded and the listener pointers; it is never held while a reply is sent.
class CIdentServer : public CAsyncSocketEx, public CEngineLog {
public:
    // A registration for the control connection `connection`, whose log is `log`.
    CIdentServer(CAsyncSocketEx& connection, CEngineLog& log);
    // A permanent registration, its log below `log`.
    explicit CIdentServer(CEngineLog* log);
    ~CIdentServer() override;

    CIdentServer(const CIdentServer&) = delete;
    CIdentServer& operator=(const CIdentServer&) = delete;

    // Records the control connection's ends again; its connect has completed.
    void UpdateConnectionEnds();

    // The port the listeners use: 113 unless set otherwise (tests use a free one). Read
    // when the service starts.
    static void SetListenPort(unsigned port);
    static unsigned GetListenPort();
    // Whether a listener of the family (AF_INET, AF_INET6) is listening now.
    static bool IsListening(int family);

    // The reply to one request line (without its line end) from the address `requester`,
    // without its line end.
    static std::string Answer(const std::string& line, const std::string& requester);
    // The reply to a request that exceeded the length limit.
    static std::string OverlongAnswer();

    // --- Listener role ----------------------------------------------------------------

    // Listens on the listen port of the listener's family; false (logged) when it cannot.
    bool StartListening();
    // Ends every open connection of the listener and closes it.
    void StopListening();
    // Destroys the connection, which has answered or failed.
    void RemoveConnection(CIdentConnection* connection);

    // Sends a line to the service's log; the ident lock must not be held.
    void LogServiceLine(int type, const std::string& text);

protected:
    void OnAccept(int error) override;

private:
    friend class CIdentService;
    enum class Role { Connection, Permanent, Listener };

    // A listener of the family; only the service makes them.
    explicit CIdentServer(int family);

    void Register();
    void RecordConnectionEnds();

    Role m_Role;
    CAsyncSocketEx* m_pConnection = nullptr; // a connection registration's control connection
    // What a connection registration recorded, under the ident lock.
    std::string m_PeerAddress;
    unsigned m_nPeerPort = 0;
    unsigned m_nLocalPort = 0;
    bool m_bListening = false; // a listener's, under the ident lock
    // A listener's accepted connections; only the service thread touches them.
    std::list<std::unique_ptr<CIdentConnection>> m_Connections;
};
