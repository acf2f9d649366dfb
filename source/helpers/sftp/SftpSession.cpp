#include "helpers/sftp/SftpSession.h"

#include "sftpwire/SftpWire.h"
#include "helpers/sftp/FileWriter.h"
#include "helpers/sftp/ListingLine.h"
#include "helpers/sftp/SftpNameReader.h"
#include "helpers/sftp/SftpReadPipeline.h"
#include "helpers/sftp/SftpWritePipeline.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using sftpwire::FieldReader;

namespace {

// Data moved per SFTP read request, and how many are kept in flight.
constexpr std::uint32_t kReadChunk = 255 * 1024;
constexpr std::size_t kReadsInFlight = 32;
// Answers received and not yet written into the local file, at most.
constexpr std::size_t kWriteBlocks = 8;
constexpr const char* kCiphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                 "aes256-ctr,aes192-ctr,aes128-ctr";
// Progress is reported at most this often, and at the end.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

HelperChannel* g_LogChannel = nullptr;

void LogToEngine(int, const char*, const char* message, void*)
{
    // Debug lines only while the engine asked for them; libssh never logs passwords.
    if (g_LogChannel != nullptr && message != nullptr)
        g_LogChannel->SendText(sftpwire::HELPER_LOG, message);
}

struct AttributesDeleter {
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;

struct FileCloser {
    void operator()(sftp_file file) const { sftp_close(file); }
};
using RemoteFile = std::unique_ptr<sftp_file_struct, FileCloser>;

struct LocalFile {
    int descriptor = -1;
    ~LocalFile()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
};

char TypeLetter(const SftpNameReader::Entry& entry)
{
    if (!(entry.flags & SSH_FILEXFER_ATTR_PERMISSIONS))
        return '-';
    const mode_t mode = static_cast<mode_t>(entry.permissions);
    if (S_ISDIR(mode))
        return 'd';
    if (S_ISLNK(mode))
        return 'l';
    if (S_ISCHR(mode))
        return 'c';
    if (S_ISBLK(mode))
        return 'b';
    if (S_ISFIFO(mode))
        return 'p';
    if (S_ISSOCK(mode))
        return 's';
    return '-';
}

// "host:port", the host in brackets when it is an IPv6 address.
std::string HostAndPort(const std::string& host, int port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Fingerprint(ssh_key key)
{
    unsigned char* hash = nullptr;
    std::size_t hashLength = 0;
    std::string fingerprint = "?";
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == 0) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
        if (text != nullptr)
            fingerprint = text;
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    return fingerprint;
}

// Lines of a listing go to the engine many to a message, each ended by CR LF.
constexpr std::size_t kListingBatch = sftpwire::kMaxData - 512;
// Left-out names are named one by one up to this many; the count covers them all.
constexpr int kLeftOutNamed = 20;

std::string KnownHostsFile() { return platform::UserConfigFolder() + "sftp_known_hosts"; }

} // namespace

SftpSession::SftpSession(HelperChannel& channel, TransferAllowance& allowance)
    : channel_(channel), allowance_(allowance)
{}

SftpSession::~SftpSession()
{
    if (sftp_ != nullptr)
        sftp_free(sftp_);
    if (session_ != nullptr) {
        transport_ = -1;
        ssh_disconnect(session_);
        ssh_free(session_);
    }
    if (transport_ >= 0)
        close(transport_.exchange(-1));
    g_LogChannel = nullptr;
}

void SftpSession::Deliver(int id, std::string data)
{
    {
        std::lock_guard guard(lock_);
        messages_.push_back({id, std::move(data)});
    }
    arrived_.notify_all();
}

void SftpSession::Abandon()
{
    {
        std::lock_guard guard(lock_);
        abandoned_ = true;
    }
    arrived_.notify_all();
    // libssh may be waiting for the server: without the engine nothing will end it.
    if (const int socket = transport_; socket >= 0)
        shutdown(socket, SHUT_RDWR);
}

bool SftpSession::NextMessage(Message& message)
{
    std::unique_lock guard(lock_);
    arrived_.wait(guard, [this] { return abandoned_ || !messages_.empty(); });
    if (messages_.empty())
        return false;
    message = std::move(messages_.front());
    messages_.pop_front();
    return true;
}

bool SftpSession::WaitForAnswer(int id, std::string& data)
{
    Message message;
    while (NextMessage(message)) {
        if (message.id == id) {
            data = std::move(message.data);
            return true;
        }
        if (message.id == sftpwire::ENGINE_VERBOSE)
            continue;
        return false; // anything else in place of the answer ends the connection
    }
    return false;
}

int SftpSession::Run()
{
    Message message;
    bool connected = false;
    while (NextMessage(message)) {
        if (message.id == sftpwire::ENGINE_VERBOSE) {
            std::int32_t value = 0;
            FieldReader(message.data.data(), message.data.size()).Int(value);
            verbose_ = value != 0;
            continue;
        }
        if (!connected) {
            if (message.id != sftpwire::ENGINE_CONNECT)
                continue;
            if (!Connect(message.data))
                return 1;
            connected = true;
            channel_.Send(sftpwire::HELPER_CONNECTED, nullptr, 0);
            continue;
        }
        switch (message.id) {
        case sftpwire::ENGINE_PWD:
            Pwd();
            break;
        case sftpwire::ENGINE_CD:
            Cd(message.data);
            break;
        case sftpwire::ENGINE_LIST:
            List();
            break;
        case sftpwire::ENGINE_MKD:
            MakeDir(message.data);
            break;
        case sftpwire::ENGINE_GET:
            Get(message.data);
            break;
        case sftpwire::ENGINE_PUT:
            Put(message.data);
            break;
        case sftpwire::ENGINE_DELE:
        case sftpwire::ENGINE_RMD:
            PathCommand(message.id, message.data);
            break;
        case sftpwire::ENGINE_RENAME:
            Rename(message.data);
            break;
        case sftpwire::ENGINE_CHMOD:
            Chmod(message.data);
            break;
        default:
            break;
        }
        if (ended_)
            return 1;
        if (ssh_is_connected(session_) == 0) {
            Fatal("Connection lost");
            return 1;
        }
    }
    return 0;
}

void SftpSession::Fatal(const std::string& text)
{
    channel_.SendText(sftpwire::HELPER_FATAL, text);
    channel_.Shutdown();
    ended_ = true;
}

void SftpSession::Error(const std::string& text) { channel_.SendText(sftpwire::HELPER_ERROR, text); }

std::string SftpSession::SftpError(const std::string& what) const
{
    if (sftp_ == nullptr)
        return what;
    switch (sftp_get_error(sftp_)) {
    case SSH_FX_NO_SUCH_FILE:
        return what + ": No such file or directory";
    case SSH_FX_PERMISSION_DENIED:
        return what + ": Permission denied";
    case SSH_FX_FAILURE:
        return what + ": Failure";
    case SSH_FX_FILE_ALREADY_EXISTS:
        return what + ": File already exists";
    default:
        break;
    }
    const char* detail = ssh_get_error(session_);
    return what + (detail && *detail ? std::string(": ") + detail : std::string());
}

// --- Connecting -------------------------------------------------------------------------

bool SftpSession::Connect(const std::string& data)
{
    FieldReader reader(data.data(), data.size());
    std::int32_t port = 0;
    std::uint8_t compression = 0;
    std::uint8_t protocol = 0;
    std::int32_t timeout = 0;
    if (!reader.Text(host_) || !reader.Int(port) || !reader.Text(user_) || !reader.Text(password_) ||
        !reader.Byte(compression) || !reader.Byte(protocol) || !reader.Int(timeout) || !reader.AtEnd() || port <= 0 ||
        port > 65535) {
        Fatal("Invalid connect command");
        return false;
    }
    port_ = port;
    compression_ = compression != 0;
    transport_ = channel_.TakeDescriptor(sftpwire::kResponseMilliseconds);
    if (transport_ < 0) {
        Fatal("The engine handed over no connection");
        return false;
    }
    if (protocol == 1) {
        Fatal("SSH protocol version 1 is not supported");
        return false;
    }
    session_ = ssh_new();
    if (session_ == nullptr) {
        Fatal("Cannot make an SSH session");
        return false;
    }
    if (verbose_) {
        g_LogChannel = &channel_;
        ssh_set_log_callback(LogToEngine);
        ssh_set_log_level(SSH_LOG_PROTOCOL);
    }
    const std::string knownHosts = KnownHostsFile();
    int noConfig = 0;
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    const int socket = transport_;
    ssh_options_set(session_, SSH_OPTIONS_FD, &socket);
    ssh_options_set(session_, SSH_OPTIONS_HOST, host_.c_str());
    const unsigned int sshPort = static_cast<unsigned>(port_);
    ssh_options_set(session_, SSH_OPTIONS_PORT, &sshPort);
    ssh_options_set(session_, SSH_OPTIONS_USER, user_.c_str());
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.c_str());
    ssh_options_set(session_, SSH_OPTIONS_COMPRESSION, compression_ ? "yes" : "no");
    // The same ciphers as libssh's own list, AES-GCM first: libssh runs it through the
    // processor's AES instructions, while its ChaCha20-Poly1305 is plain C and costs
    // more processor time than the rest of a transfer.
    ssh_options_set(session_, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    ssh_options_set(session_, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
    // The user's time-out for each wait of the connect and the logon; the engine watches
    // the commands after it.
    if (timeout > 0) {
        const long seconds = timeout;
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
    }
    if (ssh_connect(session_) != SSH_OK) {
        channel_.SendText(sftpwire::HELPER_FAILED, std::string("Cannot connect: ") + ssh_get_error(session_));
        channel_.Shutdown();
        return false;
    }
    if (!CheckHostKey() || !Authenticate())
        return false;
    sftp_ = sftp_new(session_);
    if (sftp_ == nullptr || sftp_init(sftp_) != SSH_OK) {
        Fatal(std::string("Cannot start SFTP: ") + ssh_get_error(session_));
        return false;
    }
    char* home = sftp_canonicalize_path(sftp_, ".");
    cwd_ = home != nullptr ? home : "/";
    ssh_string_free_char(home);
    channel_.SendText(sftpwire::HELPER_RESPONSE, "Connected to " + HostAndPort(host_, port_));
    return true;
}

bool SftpSession::CheckHostKey()
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_, &key) != SSH_OK) {
        Fatal("The server sent no host key");
        return false;
    }
    const std::string fingerprint = Fingerprint(key);
    const std::string type = ssh_key_type_to_char(ssh_key_type(key));
    ssh_key_free(key);

    const ssh_known_hosts_e state = ssh_session_is_known_server(session_);
    if (state == SSH_KNOWN_HOSTS_OK)
        return true;
    int messageId = sftpwire::HELPER_HOSTKEY_UNKNOWN;
    if (state == SSH_KNOWN_HOSTS_CHANGED || state == SSH_KNOWN_HOSTS_OTHER)
        messageId = sftpwire::HELPER_HOSTKEY_CHANGED;
    else if (state == SSH_KNOWN_HOSTS_ERROR) {
        Fatal("Cannot read the known hosts file " + KnownHostsFile());
        return false;
    }
    std::string question = HostAndPort(host_, port_) + "\n" + type + "\n" + fingerprint;
    if (messageId == sftpwire::HELPER_HOSTKEY_CHANGED) {
        for (const std::string& stored : StoredKeys())
            question += "\nStored key: " + stored;
    }
    std::string answer;
    if (!channel_.SendText(messageId, question) || !WaitForAnswer(sftpwire::ENGINE_HOSTKEY_ANSWER, answer)) {
        Fatal("No answer to the host key question");
        return false;
    }
    std::int32_t choice = -1;
    FieldReader(answer.data(), answer.size()).Int(choice);
    if (choice == 1)
        return StoreHostKey();
    if (choice == 0)
        return true;
    Fatal("Host key refused");
    return false;
}

// The keys stored for this host, each as its type and fingerprint.
std::vector<std::string> SftpSession::StoredKeys() const
{
    std::vector<std::string> keys;
    char* entry = nullptr;
    if (ssh_session_export_known_hosts_entry(session_, &entry) != SSH_OK || entry == nullptr)
        return keys;
    const std::string current = entry;
    ssh_string_free_char(entry);
    const std::string hostField = current.substr(0, current.find(' '));
    std::ifstream in(KnownHostsFile());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string host;
        std::string type;
        std::string encoded;
        if (!(fields >> host >> type >> encoded) || host != hostField)
            continue;
        ssh_key key = nullptr;
        if (ssh_pki_import_pubkey_base64(encoded.c_str(), ssh_key_type_from_name(type.c_str()), &key) != SSH_OK)
            continue;
        keys.push_back(type + " " + Fingerprint(key));
        ssh_key_free(key);
    }
    return keys;
}

// Stores the server's key, replacing the lines this host had before (so a changed key
// that the user accepted is not asked again, and the old one no longer counts).
bool SftpSession::StoreHostKey()
{
    char* entry = nullptr;
    if (ssh_session_export_known_hosts_entry(session_, &entry) != SSH_OK || entry == nullptr) {
        Fatal("Cannot store the host key");
        return false;
    }
    std::string line = entry;
    ssh_string_free_char(entry);
    if (!line.empty() && line.back() != '\n')
        line += '\n';
    const std::string hostField = line.substr(0, line.find(' '));
    const std::string file = KnownHostsFile();
    platform::EnsureFolder(platform::UserConfigFolder());
    // Helpers of other connections store keys at the same time: the read, the change and
    // the rename happen under one lock, through a temporary name of this writer's own.
    const std::unique_ptr<platform::CNamedMutex> lock = platform::CNamedMutex::AtPath(file + ".lock");
    std::string kept;
    {
        std::ifstream in(file);
        std::string existing;
        while (std::getline(in, existing)) {
            if (existing.substr(0, existing.find(' ')) != hostField)
                kept += existing + "\n";
        }
    }
    kept += line;
    std::string temporary = file + ".new-XXXXXX";
    const int descriptor = mkostemp(temporary.data(), O_CLOEXEC); // created with mode 0600
    bool written = descriptor >= 0 && write(descriptor, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
    if (descriptor >= 0) {
        written = fsync(descriptor) == 0 && written;
        close(descriptor);
    }
    if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        Fatal("Cannot store the host key in " + file);
        return false;
    }
    return true;
}

bool SftpSession::Authenticate()
{
    int result = ssh_userauth_none(session_, nullptr);
    if (result == SSH_AUTH_SUCCESS)
        return true;
    const int methods = ssh_userauth_list(session_, nullptr);
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        if (ssh_userauth_publickey_auto(session_, nullptr, nullptr) == SSH_AUTH_SUCCESS)
            return true;
    }
    if (!password_.empty() && (methods & SSH_AUTH_METHOD_PASSWORD)) {
        result = ssh_userauth_password(session_, nullptr, password_.c_str());
        if (result == SSH_AUTH_SUCCESS)
            return true;
        // Tried once: the server's refusal is final, not retried with another method.
        Fatal("Authentication failed: the password was refused");
        return false;
    }
    if (methods & SSH_AUTH_METHOD_INTERACTIVE)
        return KeyboardInteractive();
    Fatal("Authentication failed: no usable logon method");
    return false;
}

bool SftpSession::KeyboardInteractive()
{
    int result = ssh_userauth_kbdint(session_, nullptr, nullptr);
    while (result == SSH_AUTH_INFO) {
        const std::string name = ssh_userauth_kbdint_getname(session_);
        const std::string instruction = ssh_userauth_kbdint_getinstruction(session_);
        const int prompts = ssh_userauth_kbdint_getnprompts(session_);
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            const char* prompt = ssh_userauth_kbdint_getprompt(session_, static_cast<unsigned>(i), &echo);
            std::string text;
            if (!name.empty())
                text += name + "\n";
            if (!instruction.empty())
                text += instruction + "\n";
            text += prompt != nullptr ? prompt : "";
            std::string answer;
            if (!channel_.SendText(sftpwire::HELPER_PROMPT, text) ||
                !WaitForAnswer(sftpwire::ENGINE_PROMPT_ANSWER, answer)) {
                Fatal("Authentication cancelled");
                return false;
            }
            std::string reply;
            FieldReader(answer.data(), answer.size()).Text(reply);
            ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), reply.c_str());
            std::fill(reply.begin(), reply.end(), '\0');
        }
        result = ssh_userauth_kbdint(session_, nullptr, nullptr);
    }
    if (result == SSH_AUTH_SUCCESS)
        return true;
    Fatal("Authentication failed");
    return false;
}

// --- Commands ---------------------------------------------------------------------------

// The server's path for a path the engine gave in the shown form, relative to the current
// folder or absolute.
std::string SftpSession::Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return names_.ServerPath(path);
    const std::string folder = names_.ShowPath(cwd_);
    if (folder.empty() || folder.back() == '/')
        return names_.ServerPath(folder + path);
    return names_.ServerPath(folder + "/" + path);
}

void SftpSession::Pwd() { channel_.SendText(sftpwire::HELPER_REPLY_TEXT, names_.ShowPath(cwd_)); }

void SftpSession::Cd(const std::string& data)
{
    std::string path;
    if (!FieldReader(data.data(), data.size()).Text(path)) {
        Error("Invalid CD command");
        return;
    }
    char* canonical = sftp_canonicalize_path(sftp_, Absolute(path.empty() ? "." : path).c_str());
    if (canonical == nullptr) {
        Error(SftpError("CD " + path));
        return;
    }
    const std::string folder = canonical;
    ssh_string_free_char(canonical);
    Attributes attributes(sftp_stat(sftp_, folder.c_str()));
    if (!attributes) {
        Error(SftpError("CD " + path));
        return;
    }
    if (attributes->type != SSH_FILEXFER_TYPE_DIRECTORY) {
        Error("CD " + path + ": Not a directory");
        return;
    }
    cwd_ = folder;
    channel_.SendText(sftpwire::HELPER_REPLY_TEXT, names_.ShowPath(cwd_));
}

// Lists the current folder. Names come with the length the server sent; a name that
// cannot be one local file name is left out and reported, the first ones by name (its
// control bytes escaped) and all of them by count. Names are shown as RemoteNames says.
void SftpSession::List()
{
    const std::string shownFolder = names_.ShowPath(cwd_);
    sftp_dir dir = sftp_opendir(sftp_, cwd_.c_str());
    if (dir == nullptr) {
        Error(SftpError("LIST " + shownFolder));
        return;
    }
    names_.BeginFolder(shownFolder);
    SftpNameReader reader(sftp_, dir);
    std::string batch;
    int leftOut = 0;
    for (;;) {
        std::vector<SftpNameReader::Entry> entries = reader.Next();
        if (entries.empty() && (reader.AtEnd() || reader.Failed()))
            break;
        for (SftpNameReader::Entry& entry : entries) {
            if (entry.name == "." || entry.name == "..")
                continue;
            const std::string shown = RemoteNames::Shown(entry.name);
            std::string why = entry.name.empty() ? "is empty" : WhyNameIsUnlisted(entry.name, TypeLetter(entry) == 'l');
            if (why.empty() && !names_.Adopt(shownFolder, entry.name, shown))
                why = "is shown like another name of the folder";
            if (!why.empty()) {
                if (++leftOut <= kLeftOutNamed)
                    channel_.SendText(sftpwire::HELPER_LOG,
                                      "Left out of the listing: \"" + EscapeForLog(entry.name) + "\" " + why + "\n");
                continue;
            }
            const std::string line = ListingLineOf(entry, shown);
            if (!batch.empty() && batch.size() + line.size() + 2 > kListingBatch) {
                channel_.SendText(sftpwire::HELPER_REPLY_TEXT, batch);
                batch.clear();
            }
            if (!batch.empty())
                batch += "\r\n";
            batch += line;
        }
    }
    if (reader.Broken()) {
        [[maybe_unused]] sftp_dir lost = dir; // its channel is out of step: not closed
        Fatal("LIST " + shownFolder + ": " + reader.Why());
        return;
    }
    sftp_closedir(dir);
    if (!batch.empty())
        channel_.SendText(sftpwire::HELPER_REPLY_TEXT, batch);
    if (leftOut > 0)
        channel_.SendText(sftpwire::HELPER_RESPONSE,
                          std::to_string(leftOut) + " names left out of the listing: empty, holding a line break, a "
                                                    "NUL or a slash, too long, or shown like another name");
    if (reader.Failed()) {
        Error("LIST " + shownFolder + ": " + reader.Why());
        return;
    }
    channel_.Send(sftpwire::HELPER_REPLY_TEXT_OR_EMPTY, nullptr, 0);
}

std::string SftpSession::ListingLineOf(const SftpNameReader::Entry& attributes, const std::string& shown)
{
    ListingAttributes entry;
    entry.name = shown;
    entry.type = TypeLetter(attributes);
    if (attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
        entry.hasPermissions = true;
        entry.permissions = attributes.permissions & 07777;
    }
    if (!attributes.owner.empty())
        entry.owner = attributes.owner;
    else if (attributes.flags & SSH_FILEXFER_ATTR_UIDGID)
        entry.owner = std::to_string(attributes.uid);
    if (!attributes.group.empty())
        entry.group = attributes.group;
    else if (attributes.flags & SSH_FILEXFER_ATTR_UIDGID)
        entry.group = std::to_string(attributes.gid);
    if (attributes.flags & SSH_FILEXFER_ATTR_SIZE)
        entry.size = attributes.size;
    if (attributes.flags & SSH_FILEXFER_ATTR_ACMODTIME)
        entry.modified = attributes.mtime;
    if (entry.type == 'l') {
        std::string path = cwd_;
        if (path.empty() || path.back() != '/')
            path += '/';
        char* target = sftp_readlink(sftp_, (path + attributes.name).c_str());
        if (target != nullptr)
            entry.linkTarget = RemoteNames::Shown(target);
        ssh_string_free_char(target);
    }
    return BuildListingLine(entry);
}

void SftpSession::MakeDir(const std::string& data)
{
    std::string name;
    if (!FieldReader(data.data(), data.size()).Text(name) || name.empty()) {
        Error("Invalid MKD command");
        return;
    }
    if (sftp_mkdir(sftp_, Absolute(name).c_str(), 0755) != 0) {
        Error(SftpError("MKD " + name));
        return;
    }
    channel_.SendText(sftpwire::HELPER_SUCCESS_TEXT, "Directory created: " + name);
}

void SftpSession::PathCommand(int id, const std::string& data)
{
    std::string path;
    if (!FieldReader(data.data(), data.size()).Text(path) || path.empty()) {
        Error("Invalid command");
        return;
    }
    const bool file = id == sftpwire::ENGINE_DELE;
    const int result = file ? sftp_unlink(sftp_, Absolute(path).c_str()) : sftp_rmdir(sftp_, Absolute(path).c_str());
    if (result != 0) {
        Error(SftpError((file ? "DELE " : "RMD ") + path));
        return;
    }
    channel_.SendText(sftpwire::HELPER_SUCCESS_TEXT, (file ? "Deleted " : "Removed ") + path);
}

void SftpSession::Rename(const std::string& data)
{
    std::string from;
    std::string to;
    FieldReader reader(data.data(), data.size());
    if (!reader.Text(from) || !reader.Text(to) || from.empty() || to.empty()) {
        Error("Invalid RENAME command");
        return;
    }
    if (sftp_rename(sftp_, Absolute(from).c_str(), Absolute(to).c_str()) != 0) {
        Error(SftpError("RENAME " + from));
        return;
    }
    channel_.SendText(sftpwire::HELPER_SUCCESS_TEXT, "Renamed " + from + " to " + to);
}

void SftpSession::Chmod(const std::string& data)
{
    std::string value;
    std::string path;
    FieldReader reader(data.data(), data.size());
    if (!reader.Text(value) || !reader.Text(path) || path.empty() || value.empty() || value.size() > 4 ||
        value.find_first_not_of("01234567") != std::string::npos) {
        Error("Invalid CHMOD command");
        return;
    }
    const mode_t mode = static_cast<mode_t>(std::stoul(value, nullptr, 8));
    if (sftp_chmod(sftp_, Absolute(path).c_str(), mode) != 0) {
        Error(SftpError("CHMOD " + path));
        return;
    }
    channel_.SendText(sftpwire::HELPER_SUCCESS_TEXT, "Permissions of " + path + " set to " + value);
}

void SftpSession::Progress(std::int64_t& unreported, bool force)
{
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastProgress_ < kProgressInterval)
        return;
    lastProgress_ = now;
    while (unreported > 0) {
        const std::int32_t part = static_cast<std::int32_t>(std::min<std::int64_t>(unreported, INT32_MAX));
        channel_.SendInt(sftpwire::HELPER_PROGRESS, part);
        unreported -= part;
    }
}

// Downloads with several read requests in flight. Each answer is written where it
// belongs; a short answer has its missing part asked again, so the file is byte-exact
// whatever sizes the server answers with. With a known size no read goes past it but one
// at its end, which tells whether the file ends there or has grown (then reading goes on
// until the end of file). The file ends at the lowest offset answered with end of file;
// when that is before the size the server gave, the transfer is reported as incomplete
// (the data so far stays, to be resumed).
void SftpSession::Get(const std::string& data)
{
    std::string remote;
    std::string local;
    std::int32_t resume = 0;
    FieldReader reader(data.data(), data.size());
    if (!reader.Text(remote) || !reader.Text(local) || !reader.Int(resume) || remote.empty() || local.empty()) {
        Error("Invalid GET command");
        return;
    }
    const std::string path = Absolute(remote);
    Attributes attributes(sftp_stat(sftp_, path.c_str()));
    if (!attributes) {
        Error(SftpError("GET " + remote));
        return;
    }
    if (attributes->type == SSH_FILEXFER_TYPE_DIRECTORY) {
        Error("GET " + remote + ": Is a directory");
        return;
    }
    const bool sizeKnown = (attributes->flags & SSH_FILEXFER_ATTR_SIZE) && attributes->size <= INT64_MAX;
    const std::int64_t size = sizeKnown ? static_cast<std::int64_t>(attributes->size) : -1;
    // The target is a plain file made with the usual permissions, whatever the server
    // says of its own file: never a link (not followed), a FIFO or a device (the open
    // does not wait for a reader, the check refuses it). Nothing is truncated before the
    // check has passed.
    LocalFile target;
    target.descriptor = open(local.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat status {};
    if (target.descriptor < 0 || fstat(target.descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        (!resume && ftruncate(target.descriptor, 0) != 0)) {
        Error("Cannot open the local file " + local + (errno ? std::string(": ") + std::strerror(errno) : ""));
        return;
    }
    fcntl(target.descriptor, F_SETFL, fcntl(target.descriptor, F_GETFL) & ~O_NONBLOCK);
    if (!resume)
        status.st_size = 0;
    const std::int64_t start = resume ? static_cast<std::int64_t>(status.st_size) : 0;
    RemoteFile file(sftp_open(sftp_, path.c_str(), O_RDONLY, 0));
    if (!file) {
        Error(SftpError("GET " + remote));
        return;
    }
    allowance_.Reset();
    SftpReadPipeline reads(sftp_, file.get(), kReadChunk);
    FileWriter writer(target.descriptor, kReadChunk, kWriteBlocks);
    std::int64_t nextOffset = start;
    // Reads are asked up to here; past the known size only once everything before it is in.
    std::int64_t askUpTo = size >= 0 ? std::max(size, start) : INT64_MAX;
    bool probing = false; // the read at the known size is out: nothing else goes out meanwhile
    std::int64_t endOfFile = INT64_MAX;
    std::int64_t unreported = 0;
    bool failed = false;
    std::string failure;
    const auto fail = [&](const std::string& why) {
        if (!failed)
            failure = "GET " + remote + ": " + why;
        failed = true;
    };
    bool broken = false;
    for (;;) {
        while (!failed && !probing && endOfFile == INT64_MAX && reads.InFlight() < kReadsInFlight &&
               nextOffset < askUpTo) {
            // Only what the speed limit grants is asked for; with nothing in flight the
            // transfer waits for the next grant.
            const auto wanted = std::min<std::int64_t>(kReadChunk, askUpTo - nextOffset);
            const auto granted = static_cast<std::uint32_t>(allowance_.Take(wanted, reads.InFlight() == 0));
            if (granted == 0) {
                if (reads.InFlight() == 0)
                    fail("the engine has gone");
                break;
            }
            if (!reads.Ask(nextOffset, granted)) {
                broken = true;
                break;
            }
            nextOffset += granted;
        }
        if (broken)
            break;
        if (reads.InFlight() == 0) {
            if (failed || endOfFile != INT64_MAX)
                break;
            // Everything up to the known size is in: one read at the end. It is not
            // charged: it mostly meets end of file, and a file that has grown moves at
            // most this one chunk before the reads after it are charged again.
            probing = true;
            if (!reads.Ask(nextOffset, kReadChunk)) {
                broken = true;
                break;
            }
            nextOffset += kReadChunk;
        }
        SftpReadPipeline::Answer answer;
        char* const block = writer.FreeBuffer();
        if (!reads.Take(answer, block)) {
            writer.GiveBack(block);
            broken = true;
            break;
        }
        if (!failed && !writer.Ok())
            fail(std::string("Cannot write the local file ") + local + ": " + writer.Why());
        if (answer.error || answer.atEnd || failed) {
            writer.GiveBack(block);
            if (answer.error)
                fail(answer.text); // the other answers are still taken in
            else if (answer.atEnd)
                endOfFile = std::min(endOfFile, answer.offset);
            continue;
        }
        writer.Write(block, answer.got, answer.offset);
        unreported += answer.got;
        Progress(unreported, false);
        if (probing) {
            probing = false; // the file has grown: read on to its end
            askUpTo = INT64_MAX;
        }
        // A short answer has the rest of its range asked again.
        const std::int64_t answeredTo = answer.offset + answer.got;
        if (answer.got < answer.asked && answeredTo < endOfFile && !reads.Ask(answeredTo, answer.asked - answer.got)) {
            broken = true;
            break;
        }
    }
    if (!writer.Finish())
        fail(std::string("Cannot write the local file ") + local + ": " + writer.Why());
    if (broken) {
        Progress(unreported, true);
        [[maybe_unused]] sftp_file lost = file.release(); // its channel is out of step
        Fatal("GET " + remote + ": " + reads.Why());
        return;
    }
    Progress(unreported, true);
    if (failed) {
        Error(failure);
        return;
    }
    if (endOfFile != INT64_MAX && endOfFile >= start) [[maybe_unused]]
        const int cut = ftruncate(target.descriptor, endOfFile);
    if (size >= 0 && endOfFile < size) {
        Error("GET " + remote + ": the file ended after " + std::to_string(endOfFile) + " of " + std::to_string(size) +
              " bytes; the transfer is incomplete");
        return;
    }
    if (close(target.descriptor) != 0) {
        target.descriptor = -1;
        Error("Cannot write the local file " + local);
        return;
    }
    target.descriptor = -1;
    channel_.SendText(sftpwire::HELPER_SUCCESS_TEXT, "Transfer complete: " + remote);
}

void SftpSession::Put(const std::string& data)
{
    std::string remote;
    std::string local;
    std::int32_t resume = 0;
    FieldReader reader(data.data(), data.size());
    if (!reader.Text(remote) || !reader.Text(local) || !reader.Int(resume) || remote.empty() || local.empty()) {
        Error("Invalid PUT command");
        return;
    }
    LocalFile source;
    source.descriptor = open(local.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (source.descriptor < 0 || fstat(source.descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        Error("Cannot open the local file " + local);
        return;
    }
    const std::string path = Absolute(remote);
    std::int64_t offset = 0;
    if (resume) {
        Attributes attributes(sftp_stat(sftp_, path.c_str()));
        if (attributes && (attributes->flags & SSH_FILEXFER_ATTR_SIZE) && attributes->size <= INT64_MAX)
            offset = static_cast<std::int64_t>(attributes->size);
        if (offset > status.st_size) {
            Error("PUT " + remote + ": the remote file is larger than the local one");
            return;
        }
    }
    RemoteFile file(sftp_open(sftp_, path.c_str(), O_WRONLY | O_CREAT | (resume ? 0 : O_TRUNC), 0644));
    if (!file || sftp_seek64(file.get(), static_cast<std::uint64_t>(offset)) != 0) {
        Error(SftpError("PUT " + remote));
        return;
    }
    std::int64_t unreported = 0;
    std::int64_t knownSize = status.st_size;
    allowance_.Reset();
    SftpWritePipeline pipeline(sftp_, file.get());
    const bool written = pipeline.Run(
        offset,
        [&](char* into, std::size_t length, std::int64_t at) {
            // At the size the file had, a new look tells whether it has grown before any
            // allowance is asked for: the end of the file waits for no grant.
            if (at >= knownSize && fstat(source.descriptor, &status) == 0)
                knownSize = status.st_size;
            if (at >= knownSize)
                return 0L;
            // Only what the speed limit grants is read and sent.
            const std::int64_t wanted = std::min<std::int64_t>(static_cast<std::int64_t>(length), knownSize - at);
            const std::int64_t granted = allowance_.Take(wanted, true);
            if (granted <= 0) {
                errno = ECONNABORTED; // the engine has gone
                return -1L;
            }
            return static_cast<long>(pread(source.descriptor, into, static_cast<std::size_t>(granted), at));
        },
        [&](std::int64_t bytes) {
            unreported += bytes;
            Progress(unreported, false);
        });
    if (!written) {
        Progress(unreported, true);
        if (pipeline.Broken()) {
            [[maybe_unused]] sftp_file lost = file.release(); // its channel is out of step
            Fatal("PUT " + remote + ": " + pipeline.Why());
            return;
        }
        Error("PUT " + remote + ": " + pipeline.Why());
        return;
    }
    Progress(unreported, true);
    if (sftp_close(file.release()) != 0) {
        Error(SftpError("PUT " + remote));
        return;
    }
    channel_.SendText(sftpwire::HELPER_SUCCESS_TEXT, "Transfer complete: " + remote);
}
