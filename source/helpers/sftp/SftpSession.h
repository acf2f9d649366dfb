#pragma once

#include "helpers/sftp/HelperChannel.h"
#include "helpers/sftp/RemoteNames.h"
#include "helpers/sftp/SftpNameReader.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// The helper's SSH and SFTP session: runs the engine's commands one at a time on the
// helper's main thread, over libssh, and answers each as the engine expects (a text
// answer, a success, or an error answer with the reason).
//
// NAMES go to the engine in their shown form and come back to the server as its own
// bytes (RemoteNames.h).
//
// HOST KEYS are checked against the helper's own known-hosts file in the user's
// configuration folder. An unknown or changed key is asked before any password or key
// is sent; the engine's answer stores it, uses it this once, or ends the connection.
//
// LOGON: the user's agent and default keys, then the password (once: a refused password
// ends the connection), then keyboard-interactive with every prompt asked of the user.
class SftpSession {
public:
    SftpSession(HelperChannel& channel, int transportDescriptor);
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // A command or an answer from the engine (receiving thread).
    void Deliver(int id, std::string data);
    // The engine has gone: every wait ends.
    void Abandon();
    // Runs commands until the connection ends; the exit code of the helper.
    int Run();

private:
    struct Message {
        int id;
        std::string data;
    };
    bool NextMessage(Message& message);
    bool WaitForAnswer(int id, std::string& data);

    bool Connect(const std::string& data);
    bool CheckHostKey();
    bool StoreHostKey();
    std::vector<std::string> StoredKeys() const;
    bool Authenticate();
    bool KeyboardInteractive();
    void Fatal(const std::string& text);

    void Pwd();
    void Cd(const std::string& data);
    void List();
    std::string ListingLineOf(const SftpNameReader::Entry& attributes, const std::string& shown);
    void MakeDir(const std::string& data);
    void Get(const std::string& data);
    void Put(const std::string& data);
    void PathCommand(int id, const std::string& data);
    void Rename(const std::string& data);
    void Chmod(const std::string& data);

    std::string Absolute(const std::string& path);
    std::string SftpError(const std::string& what) const;
    void Error(const std::string& text);
    void Progress(std::int64_t& unreported, bool force);

    HelperChannel& channel_;
    int transport_;
    ssh_session session_ = nullptr;
    sftp_session sftp_ = nullptr;
    std::string cwd_; // the server's own bytes
    RemoteNames names_;
    std::string host_;
    int port_ = 22;
    std::string user_;
    std::string password_;
    bool verbose_ = false;
    bool compression_ = false;
    bool ended_ = false; // a fatal message has gone out: nothing follows it

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Message> messages_;
    bool abandoned_ = false;
};
