/*
 * Lets instances of one user find each other through local sockets in a private folder. The
 * constructor listens on a socket named after the identity and the process id, and runs the
 * callback for each complete close line it reads. The static functions are the asking side: one
 * lists the sockets that accept a connection, the other writes the close line to one of them. If
 * the folder or the socket cannot be had, the object stays without a server and IsListening is
 * false.
 */
#include "platform/gui/InstanceChannel.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::gui {
namespace {

constexpr char kCloseRequest[] = "close\n";
constexpr int kAnswerWaitMs = 1000;

// Uses lstat so that a symbolic link is judged as a link and refused, even when it points to a
// proper folder. Mode 0700 passes; 0750 fails because its group bits survive the 0077 mask.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 0077) == 0;
}

} // namespace

std::string CInstanceChannel::Folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = (runtime != nullptr && *runtime != '\0')
                             ? std::string(runtime) + "/morovanta/"
                             : "/tmp/morovanta-" + std::to_string(::getuid()) + "/";
    // An existing folder is normal from the second start on, so EEXIST goes on to the ownership
    // and mode check below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

std::string CInstanceChannel::SocketPrefix(const std::string& identity)
{
    // A '/' would be read as a subfolder in the socket path. "Main Window" becomes "Main-Window.",
    // and the process id follows the dot.
    std::string prefix;
    for (char c : identity)
        prefix += (c == ' ' || c == '/') ? '-' : c;
    return prefix + ".";
}

CInstanceChannel::CInstanceChannel(const std::string& identity, std::function<void()> onCloseRequest, QObject* parent)
    : QObject(parent), m_OnCloseRequest(std::move(onCloseRequest))
{
    const std::string folder = Folder();
    if (folder.empty())
        return;
    const QString path = QString::fromStdString(folder + SocketPrefix(identity) + std::to_string(::getpid()));
    // Process ids are reused, and a socket file left under the same name would make listen fail.
    QLocalServer::removeServer(path);
    m_pServer = std::make_unique<QLocalServer>();
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_pServer->listen(path)) {
        m_pServer.reset();
        return;
    }
    connect(m_pServer.get(), &QLocalServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting peers, so all pending ones are
        // taken.
        while (QLocalSocket* peer = m_pServer->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Data can arrive in pieces; an unfinished line stays buffered until its newline
                // comes.
                while (peer->canReadLine()) {
                    if (peer->readLine() == kCloseRequest && m_OnCloseRequest)
                        m_OnCloseRequest();
                }
            });
        }
    });
}

CInstanceChannel::~CInstanceChannel()
{
    if (m_pServer)
        m_pServer->close(); // removes the socket file
}

bool CInstanceChannel::IsListening() const { return m_pServer && m_pServer->isListening(); }

std::string CInstanceChannel::SocketPath() const
{
    return m_pServer ? m_pServer->fullServerName().toStdString() : std::string();
}

std::vector<std::string> CInstanceChannel::RunningInstances(const std::string& identity)
{
    std::vector<std::string> running;
    const std::string folder = Folder();
    if (folder.empty())
        return running;
    const QString prefix = QString::fromStdString(SocketPrefix(identity));
    const QString own = prefix + QString::number(::getpid());
    const QDir dir(QString::fromStdString(folder));
    for (const QString& name : dir.entryList({prefix + "*"}, QDir::System | QDir::Files)) {
        if (name == own)
            continue;
        const QString path = dir.filePath(name);
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kAnswerWaitMs)) {
            running.push_back(path.toStdString());
            probe.disconnectFromServer();
        } else if (probe.error() == QLocalSocket::ConnectionRefusedError) {
            // Only a refused connection shows that nobody listens; after a timeout or another
            // error the file is kept.
            QFile::remove(path); // left behind by an instance that ended without closing it
        }
    }
    return running;
}

bool CInstanceChannel::RequestClose(const std::string& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath));
    if (!socket.waitForConnected(kAnswerWaitMs))
        return false;
    socket.write(kCloseRequest);
    // True means that the request was written, not that the other instance has closed.
    const bool sent = socket.waitForBytesWritten(kAnswerWaitMs);
    socket.disconnectFromServer();
    return sent;
}

} // namespace platform::gui
