#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

// How instances of the program find and close each other.
//
// Each instance that has a main window listens on a local socket of its own in a per-user
// folder ($XDG_RUNTIME_DIR/morovanta/, else /tmp/morovanta-<uid>/, mode 0700), named after
// the instances' identity (the main window's class name) and the process id. Another
// instance lists the sockets of that identity that answer and asks each to close; a socket
// left behind by an instance that died answers nothing and is removed.
namespace platform::gui {

class CInstanceChannel : public QObject {
    Q_OBJECT
public:
    // Listens for this process; `onCloseRequest` runs on the GUI thread for each request.
    CInstanceChannel(const std::string& identity, std::function<void()> onCloseRequest, QObject* parent = nullptr);
    ~CInstanceChannel() override;

    bool IsListening() const;
    std::string SocketPath() const;

    // The per-user folder, made with mode 0700 when missing; empty when it cannot be made
    // or is not a folder of this user's alone.
    static std::string Folder();

    // Socket paths of the other running instances of `identity` that answer.
    static std::vector<std::string> RunningInstances(const std::string& identity);

    // Asks one instance to close; false when it does not answer.
    static bool RequestClose(const std::string& socketPath);

private:
    static std::string SocketPrefix(const std::string& identity);

    std::unique_ptr<QLocalServer> m_pServer;
    std::function<void()> m_OnCloseRequest;
};

} // namespace platform::gui
