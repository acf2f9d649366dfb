// FTPS logons through the whole engine against vsftpd and proftpd (explicit and implicit
// TLS), the certificate question and its answers, and a server that will not protect
// data connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/EngineCommand.h"
#include "FtpEngineSession.h"
#include "MessagePump.h"
#include "PeerServer.h"
#include "ProftpdServer.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TlsTestPeer.h"
#include "VsftpdServer.h"
#include "core/LogLine.h"
#include "core/NotifyKinds.h"
#include "core/OptionTable.h"
#include "core/ProgramDir.h"
#include "core/SettingsStore.h"
#include "engine/BandwidthShare.h"

#include <openssl/ssl.h>

using namespace testsupport;

namespace {

// A program folder whose cacert.pem holds the given certificate; the certificates of the
// servers are made here too.
class ProgramFolder {
public:
    // The program folder is set before the CA is issued and written as cacert.pem. The setting is
    // static, so an object of this class has to exist before a session connects and outlive it.
    ProgramFolder()
    {
        CProgramDir::Set(folder_.path() + "/");
        authority_ = testcerts::Issue({.subject = {{"CN", "FTPS test CA"}}, .authority = true});
        Trust(authority_.certificate.get());
    }
    // Runs before folder_ is destroyed, so the program folder setting no longer names the
    // directory by then.
    ~ProgramFolder() { CProgramDir::Set(""); }

    // Both Trust functions write the same cacert.pem, so they decide what the next logon accepts
    // without a question.
    void Trust(X509* certificate) { testcerts::WritePem(folder_.Sub("cacert.pem"), certificate); }
    void TrustFile(const std::string& pem)
    {
        std::string text;
        ReadWholeFile(pem, text);
        WriteWholeFile(folder_.Sub("cacert.pem"), text);
    }

    // A certificate (with its key) for 127.0.0.1, signed by the test CA or by itself.
    std::string Certificate(const std::string& name, bool signedByCa)
    {
        // The alternative names cover the host name and both loopback addresses, so one kind of
        // certificate serves the IPv4 and the IPv6 cases. A null issuer makes it self-signed, and
        // then the CA in cacert.pem does not vouch for it.
        const testcerts::Issued issued =
            testcerts::Issue({.subject = {{"CN", "localhost"}}, .subjectAltName = "DNS:localhost,IP:127.0.0.1,IP:::1"},
                             signedByCa ? &authority_ : nullptr);
        const std::string path = folder_.Sub(name);
        // Certificate and key go into one file, which is why Vsftpd() can name the same path for
        // both settings.
        testcerts::WritePem(path, issued.certificate.get(), issued.key.get());
        return path;
    }

private:
    TempFolder folder_{"morovanta-ftps"};
    testcerts::Issued authority_;
};

VsftpdServer::Options Vsftpd(Tls tls, const std::string& certificate, Loopback family = Loopback::V4)
{
    // The certificate file must already exist when the server starts. Callers see to that by
    // calling Certificate() in the argument, which writes the file and returns its path.
    return {.tls = tls,
            .family = family,
            .extraConfig = {"rsa_cert_file=" + certificate, "rsa_private_key_file=" + certificate}};
}

// Combines the FTP type with one TLS bit. Tests put the result in the server record and, in most
// transfers, hand it to the remote path as well.
int TypeFor(Tls tls)
{
    return SERVERTYPE_FTP | (tls == Tls::Implicit ? SERVERTYPE_SSL_IMPLICIT : SERVERTYPE_TLS_EXPLICIT);
}

// Failure checks mask the reply with these bits and compare, so both must be set while other bits
// may be present too.
constexpr int kFailedBits = REPLY_ERROR | REPLY_DISCONNECTED;

// One row of the logon table. The family is used for vsftpd only; the proftpd branch passes on
// nothing but the TLS kind.
struct LogonCase {
    const char* name;
    bool proftpd;
    Tls tls;
    Loopback family = Loopback::V4; // on ::1 the address is checked against the certificate's
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a parameter; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const LogonCase& test, std::ostream* out) { *out << test.name; }

class FtpTlsLogon : public testing::TestWithParam<LogonCase> {};

TEST_P(FtpTlsLogon, LogsOnWithATrustedCertificateAndReportsTheSecureStateOnce)
{
    const LogonCase& test = GetParam();
    ProgramFolder program;
    std::unique_ptr<PeerServer> server;
    if (test.proftpd) {
        // The concrete type is kept until certificate() has been read, because after the move
        // proftpd is null and the test goes on with the base pointer.
        auto proftpd = std::make_unique<ProftpdServer>(ProftpdServer::Options{.tls = test.tls});
        MOROVANTA_START_PEER(*proftpd);
        program.TrustFile(proftpd->certificate()); // its own self-signed certificate
        server = std::move(proftpd);
    } else {
        // The certificate is signed by the test CA that the constructor put in cacert.pem, so this
        // branch needs no further call to trust it.
        server = std::make_unique<VsftpdServer>(Vsftpd(test.tls, program.Certificate("server.pem", true), test.family));
        MOROVANTA_START_PEER(*server);
    }

    // Set for all rows, though only the IPv6 one depends on it.
    CSettingsStore::SetValue(OPTION_ENABLEIPV6, 1);
    FtpEngineSession session;
    const int bits = session.Connect(
        FtpServerRecord(server->host(), server->port(), server->user(), server->password(), TypeFor(test.tls)));
    EXPECT_EQ(REPLY_OK, bits) << testing::PrintToString(session.LogLines());
    // A trusted certificate must raise no question; an open request here would mean that the check
    // against cacert.pem failed.
    EXPECT_TRUE(session.Requests().empty());
    EXPECT_EQ(1, session.Count(NOTIFY_SECURE_STATE, 1));
    EXPECT_TRUE(session.HasLogLine("SSL connection established. Waiting for welcome message...", LOGTYPE_STATUS));
    EXPECT_TRUE(session.HasLogLine("PROT P", LOGTYPE_COMMAND));
    // The text ends before the minor version, which the test leaves open.
    EXPECT_TRUE(session.HasLogLine("Using TLSv1.", LOGTYPE_DEBUG_INFO));
}

const LogonCase kLogonCases[] = {
    {"VsftpdExplicit", false, Tls::Explicit},
    {"VsftpdImplicit", false, Tls::Implicit},
    {"VsftpdImplicitIpv6", false, Tls::Implicit, Loopback::V6},
    {"ProftpdExplicit", true, Tls::Explicit},
    {"ProftpdImplicit", true, Tls::Implicit},
};

// The lambda puts the row's name in the test name in place of an index. GoogleTest needs these
// names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsLogon, testing::ValuesIn(kLogonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A self-signed certificate: one question; the secure state only after an acceptance;
// a rejection ends the connect as cancelled.
TEST(FtpTlsCertificate, TheQuestionDecidesAndTheConnectionIsSecureOnlyAfterAnAcceptance)
{
    // Folder, server and session are made anew for each answer, so the rejecting round starts
    // without anything the accepting round left in them.
    for (const int answer : {1, 0}) {
        SCOPED_TRACE(answer ? "accepted" : "rejected");
        ProgramFolder program;
        // Passing false makes the certificate self-signed. Its issuer is then not in cacert.pem,
        // which holds only the test CA, and that brings up the question.
        VsftpdServer server(Vsftpd(Tls::Explicit, program.Certificate("self.pem", false)));
        MOROVANTA_START_PEER(server);
        FtpEngineSession session;
        // Goes through the API and not session.Connect(), which returns the final reply: here the
        // connect has to stay pending while the test looks at the question.
        ASSERT_EQ(REPLY_PENDING, session.Api().Connect(FtpServerRecord(server.host(), server.port(), server.user(),
                                                                       server.password(), TypeFor(Tls::Explicit))));
        ASSERT_TRUE(PumpUntil([&] { return !session.Requests().empty(); }));
        // This check must come before the cast below, which is valid only for a certificate
        // request.
        ASSERT_EQ(ASYNCREQ_CERTIFICATE, session.Requests()[0]->m_nRequestType);
        auto& request = static_cast<CCertificateRequest&>(*session.Requests()[0]);
        ASSERT_TRUE(request.m_pCertificate);
        EXPECT_EQ(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, request.m_pCertificate->m_nVerificationError);
        EXPECT_EQ("localhost", request.m_pCertificate->m_Subject.m_CommonName);
        // Gives a premature notice time to arrive. Without this pause the two zero counts below
        // could pass merely because nothing had been delivered yet.
        session.Pump(std::chrono::milliseconds(100));
        EXPECT_EQ(0, session.Count(NOTIFY_SECURE_STATE, 1));
        EXPECT_EQ(0, session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT));

        // The request is handed over with the move, so the reference taken above must not be used
        // from here on.
        ASSERT_EQ(REPLY_OK, session.Api().AnswerAsyncRequest(answer, std::move(session.Requests()[0])));
        ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_CONNECT) > 0; }));
        // Looks for the connect reply among all notices, since others such as the secure state are
        // in the same list. If there were several, the last would be kept.
        const EngineNotice* reply = nullptr;
        for (const EngineNotice& notice : session.Notices())
            if (notice.kind == NOTIFY_REPLY && notice.lowWord == ENGINECMD_CONNECT)
                reply = &notice;
        ASSERT_NE(nullptr, reply);
        if (answer) {
            EXPECT_EQ(REPLY_OK, reply->value) << testing::PrintToString(session.LogLines());
            EXPECT_EQ(1, session.Count(NOTIFY_SECURE_STATE, 1));
        } else {
            // All three bits have to be set: a rejection is an error, it ends the connection, and
            // it is marked as cancelled. Other bits are masked out.
            EXPECT_EQ(kFailedBits | REPLY_CANCELLED, reply->value & (kFailedBits | REPLY_CANCELLED));
            EXPECT_TRUE(session.HasLogLine("Peer certificate rejected", LOGTYPE_ERROR));
            EXPECT_EQ(0, session.Count(NOTIFY_SECURE_STATE, 1));
        }
    }
}

// Reads one command line from the client; empty at the end of the stream.
std::string ReadLine(SSL* connection)
{
    std::string line;
    char c = 0;
    // Reading one byte at a time leaves whatever follows the line feed for the next call, so two
    // commands sent together are still taken one by one. If the stream ends in the middle of a
    // line, the part read so far is returned.
    while (SSL_read(connection, &c, 1) == 1) {
        if (c == '\n')
            return line;
        if (c != '\r')
            line += c;
    }
    return line;
}

TEST(FtpTlsLogon, AServerThatRefusesProtPFailsTheLogon)
{
    ProgramFolder program;
    // Stands in for a server that accepts the logon but refuses PROT P. The script has no AUTH
    // command because the session connects with implicit TLS: the connection is encrypted before
    // the greeting. The certificate comes from the trusted CA, so no question holds up the logon.
    TlsTestPeer peer(program.Certificate("server.pem", true), [&](SSL* connection, int) {
        const auto say = [&](const std::string& text) {
            SSL_write(connection, text.data(), static_cast<int>(text.size()));
        };
        say("220 Ready\r\n");
        // The loop ends at an empty line, which is also what ReadLine() gives once the client has
        // closed the connection, so the handler returns when the engine hangs up.
        for (std::string command = ReadLine(connection); !command.empty(); command = ReadLine(connection)) {
            // "USER alice" gives "USER". A command without a space, such as "FEAT", is taken
            // whole, because find() then returns npos and substr() runs to the end.
            const std::string verb = command.substr(0, command.find(' '));
            if (verb == "USER")
                say("331 Password\r\n");
            else if (verb == "PASS")
                say("230 Welcome\r\n");
            else if (verb == "SYST")
                say("215 UNIX Type: L8\r\n");
            else if (verb == "FEAT")
                say("211 No features\r\n");
            else if (verb == "PBSZ")
                say("200 PBSZ=0\r\n");
            else if (verb == "PROT")
                say("534 Not with this server\r\n");
            else
                say("500 What\r\n");
        }
    });
    ASSERT_NE(0u, peer.port);
    FtpEngineSession session;
    const int bits = session.Connect(
        FtpServerRecord("127.0.0.1", static_cast<int>(peer.port), "alice", "secret", TypeFor(Tls::Implicit)));
    // With PROT P refused, files would travel in the clear, so the logon has to end as an error
    // with the connection closed, although user and password were accepted.
    EXPECT_EQ(kFailedBits, bits & kFailedBits);
    EXPECT_FALSE(bits & REPLY_OK);
    EXPECT_TRUE(session.HasLogLine("The server refused to protect data connections (PROT P)", LOGTYPE_ERROR));
    // The search compares whole lines, so a status line that merely contains the word "Connected"
    // does not count.
    const std::vector<std::string> status = session.LogLines(LOGTYPE_STATUS);
    EXPECT_EQ(status.end(), std::find(status.begin(), status.end(), "Connected"))
        << "the logon is not reported complete";
}

// --- Whole files over protected data connections ------------------------------------

std::string RandomBytes(std::size_t size)
{
    // The bytes depend on the size alone, so a failing run can be repeated with the same data.
    // Size 0 gives an empty string.
    std::string bytes(size, '\0');
    // The lowest bit is forced to 1, so sizes 100 and 101 both start from seed 101 and yield the
    // same leading bytes.
    std::uint32_t seed = static_cast<std::uint32_t>(size) | 1u;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits by definition. For size 3 the first seed becomes 3
        // * 1664525 + 1013904223 = 1018897798, whose top byte is 60.
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps.
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The log's last lines, for a failure message.
std::string LastLines(const FtpEngineSession& session, std::size_t count = 25)
{
    const std::vector<std::string> lines = session.LogLines();
    std::string text;
    // The sizes are unsigned, so the comparison comes before the subtraction: 40 lines start at
    // index 15, while 10 lines start at 0 instead of wrapping round to a huge index.
    for (std::size_t index = lines.size() > count ? lines.size() - count : 0; index < lines.size(); ++index)
        text += lines[index] + "\n";
    return text;
}

// One row of the transfer table. The passive mode goes into the server record, while MODE Z is a
// setting of the program and not of the connection.
struct TransferCase {
    const char* name;
    bool proftpd;
    Tls tls;
    int pasvMode;
    bool modeZ = false; // proftpd offers MODE Z
};

void PrintTo(const TransferCase& test, std::ostream* out) { *out << test.name; }

class FtpTlsTransfer : public testing::TestWithParam<TransferCase> {};

// The servers demand that every data connection resumes the control connection's TLS
// session; each transfer here has one data connection of its own.
TEST_P(FtpTlsTransfer, WholeFilesBothWaysOverProtectedDataConnections)
{
    const TransferCase& test = GetParam();
    ProgramFolder program;
    std::unique_ptr<PeerServer> server;
    if (test.proftpd) {
        auto proftpd = std::make_unique<ProftpdServer>(ProftpdServer::Options{.tls = test.tls});
        MOROVANTA_START_PEER(*proftpd);
        program.TrustFile(proftpd->certificate());
        server = std::move(proftpd);
    } else {
        server = std::make_unique<VsftpdServer>(Vsftpd(test.tls, program.Certificate("server.pem", true)));
        MOROVANTA_START_PEER(*server);
    }
    // Written as 0 too, not just as 1, because the settings store is static and may still hold the
    // value of a test that ran before in the same process.
    CSettingsStore::SetValue(OPTION_USEMODEZ, test.modeZ ? 1 : 0);
    FtpEngineSession session;
    CServerInfo record =
        FtpServerRecord(server->host(), server->port(), server->user(), server->password(), TypeFor(test.tls));
    // Must be set before the connect, and the same record is then given to the transfers, so the
    // logon and its transfers agree on how data connections are opened.
    record.m_nPasvMode = test.pasvMode;
    ASSERT_EQ(REPLY_OK, session.Connect(record)) << testing::PrintToString(session.LogLines());

    TempFolder local("morovanta-ftps-files");
    // An empty file opens a data connection that carries no content, one byte is the smallest
    // content, and 3145733 bytes need many reads and writes and end with a part that fills no
    // power-of-two buffer.
    const struct {
        const char* name;
        std::string content;
    } files[] = {{"empty.bin", ""}, {"one.bin", "x"}, {"large.bin", RandomBytes(3 * 1024 * 1024 + 5)}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // The prefixes keep the file the server offers apart from the one uploaded later, so the
        // upload check cannot succeed by reading the original.
        ASSERT_TRUE(server->PutFile(std::string("down-") + file.name, file.content));
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local.Sub(file.name);
        transfer.m_RemoteFile = std::string("down-") + file.name;
        // The path as the connection itself reads it, with the server type of the record.
        transfer.m_RemotePath = CRemotePath("/", record.m_nServerType);
        transfer.m_bDownload = 1;
        transfer.m_Server = record;
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        // Captures the transfer by reference: the same lambda runs the download and then, after
        // two fields are changed, the upload.
        const auto run = [&] {
            return session.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); }, ENGINECMD_TRANSFER,
                               std::chrono::seconds(60));
        };
        ASSERT_EQ(REPLY_OK, run()) << LastLines(session);
        std::string got;
        ASSERT_TRUE(ReadWholeFile(transfer.m_LocalFile, got));
        // Compared with EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
        // failure; the message gives the sizes instead.
        EXPECT_TRUE(got == file.content) << "downloaded " << got.size() << " of " << file.content.size();

        // The local path is left unchanged, so the file just downloaded is the source of the
        // upload and the content makes the full round trip.
        transfer.m_RemoteFile = std::string("up-") + file.name;
        transfer.m_bDownload = 0;
        ASSERT_EQ(REPLY_OK, run()) << LastLines(session);
        ASSERT_TRUE(server->ReadFile(std::string("up-") + file.name, got));
        EXPECT_TRUE(got == file.content) << "uploaded " << got.size() << " of " << file.content.size();
    }
    EXPECT_TRUE(session.HasLogLine("SSL connection established", LOGTYPE_STATUS));
    // No question came up in the whole session, neither about the certificate nor about an
    // existing target.
    EXPECT_TRUE(session.Requests().empty());
}

// In passive mode the client opens the data connection and in active mode the server does, so the
// rows cover TLS on connections made from either side.
const TransferCase kTransferCases[] = {
    {"VsftpdExplicitPassive", false, Tls::Explicit, PASVMODE_PASSIVE},
    {"VsftpdExplicitActive", false, Tls::Explicit, PASVMODE_ACTIVE},
    {"VsftpdImplicitPassive", false, Tls::Implicit, PASVMODE_PASSIVE},
    {"ProftpdExplicitPassive", true, Tls::Explicit, PASVMODE_PASSIVE},
    {"ProftpdExplicitActive", true, Tls::Explicit, PASVMODE_ACTIVE},
    {"ProftpdExplicitModeZ", true, Tls::Explicit, PASVMODE_PASSIVE, true},
};

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsTransfer, testing::ValuesIn(kTransferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Also the parameter type of the cancel tests.
struct ManyFilesCase {
    const char* name;
    bool proftpd;
    Tls tls;
};

void PrintTo(const ManyFilesCase& test, std::ostream* out) { *out << test.name; }

class FtpTlsManyFiles : public testing::TestWithParam<ManyFilesCase> {};

// Every data connection of one logon must resume a TLS session the server still accepts,
// however many files move and in whichever direction: uploads first (their connections
// are short and the server talks little on them), then downloads, then both in turn.
TEST_P(FtpTlsManyFiles, ManyFilesEachWayInOneSession)
{
    const ManyFilesCase& test = GetParam();
    ProgramFolder program;
    std::unique_ptr<PeerServer> server;
    if (test.proftpd) {
        auto proftpd = std::make_unique<ProftpdServer>(ProftpdServer::Options{.tls = test.tls});
        MOROVANTA_START_PEER(*proftpd);
        program.TrustFile(proftpd->certificate());
        server = std::move(proftpd);
    } else {
        server = std::make_unique<VsftpdServer>(Vsftpd(test.tls, program.Certificate("server.pem", true)));
        MOROVANTA_START_PEER(*server);
    }
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
    FtpEngineSession session;
    const CServerInfo record =
        FtpServerRecord(server->host(), server->port(), server->user(), server->password(), TypeFor(test.tls));
    ASSERT_EQ(REPLY_OK, session.Connect(record)) << testing::PrintToString(session.LogLines());

    TempFolder local("morovanta-ftps-many");
    // Moves one file and compares it at the far end. A failed ASSERT inside a lambda leaves only
    // the lambda, so the loops below go on with the next file and can report further failures.
    const auto move = [&](const std::string& name, bool download, const std::string& content) {
        SCOPED_TRACE(name);
        CTransferFileInfo transfer;
        transfer.m_LocalFile = local.Sub(name);
        transfer.m_RemoteFile = name;
        transfer.m_RemotePath = CRemotePath("/", record.m_nServerType);
        transfer.m_bDownload = download ? 1 : 0;
        transfer.m_Server = record;
        transfer.m_nTransferMode = TRANSFERMODE_BINARY;
        // The source is put where the transfer will read it: on the server for a download, in the
        // local folder for an upload.
        if (download)
            ASSERT_TRUE(server->PutFile(name, content));
        else
            ASSERT_TRUE(WriteWholeFile(transfer.m_LocalFile, content));
        ASSERT_EQ(REPLY_OK, session.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); },
                                        ENGINECMD_TRANSFER, std::chrono::seconds(30)))
            << LastLines(session);
        std::string got;
        // Reads the copy on the receiving side, not the source that was just written.
        ASSERT_TRUE(download ? ReadWholeFile(transfer.m_LocalFile, got) : server->ReadFile(name, got));
        EXPECT_TRUE(got == content) << name << ": " << got.size() << " of " << content.size() << " bytes";
    };
    // Three loops of seven make 21 transfers on a single logon. The sizes differ within a loop:
    // the uploads go from 100 to 6082 bytes and the downloads from 200 to 7406.
    constexpr int kEachWay = 7;
    for (int index = 0; index < kEachWay; ++index)
        move("up" + std::to_string(index) + ".bin", false, RandomBytes(100 + 997 * index));
    for (int index = 0; index < kEachWay; ++index)
        move("down" + std::to_string(index) + ".bin", true, RandomBytes(200 + 1201 * index));
    // Even indexes download and odd ones upload, so the direction changes with each file: four
    // downloads and three uploads.
    for (int index = 0; index < kEachWay; ++index)
        move("both" + std::to_string(index) + ".bin", index % 2 == 0, RandomBytes(300 + 1409 * index));
    EXPECT_TRUE(session.Requests().empty());
}

// A path made by the caller in plain FTP syntax, without the server type's TLS bits,
// names the same folder on an FTPS server as the connection's own: both directions work.
TEST(FtpTlsTransfer, APathWithoutTheTlsBitsNamesTheSameFolder)
{
    ProgramFolder program;
    VsftpdServer server(Vsftpd(Tls::Explicit, program.Certificate("server.pem", true)));
    MOROVANTA_START_PEER(server);
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
    FtpEngineSession session;
    const CServerInfo record =
        FtpServerRecord(server.host(), server.port(), server.user(), server.password(), TypeFor(Tls::Explicit));
    ASSERT_EQ(REPLY_OK, session.Connect(record)) << testing::PrintToString(session.LogLines());

    TempFolder local("morovanta-ftps-plainpath");
    const std::string content = RandomBytes(70001);
    ASSERT_TRUE(server.PutFile("plain.bin", content));
    CTransferFileInfo transfer;
    transfer.m_LocalFile = local.Sub("plain.bin");
    transfer.m_RemoteFile = "plain.bin";
    // Only the path is made without the server type; the record given to the transfer still has
    // the TLS bits.
    transfer.m_RemotePath = CRemotePath("/");
    transfer.m_bDownload = 1;
    transfer.m_Server = record;
    transfer.m_nTransferMode = TRANSFERMODE_BINARY;
    const auto run = [&] {
        return session.Run([&](CMorovantaApi& api) { return api.FileTransfer(transfer); }, ENGINECMD_TRANSFER,
                           std::chrono::seconds(30));
    };
    ASSERT_EQ(REPLY_OK, run()) << LastLines(session);
    std::string got;
    ASSERT_TRUE(ReadWholeFile(transfer.m_LocalFile, got));
    EXPECT_TRUE(got == content);

    // Another remote name, because plain.bin is already on the server. The local source is the
    // file downloaded just before.
    transfer.m_RemoteFile = "plain-up.bin";
    transfer.m_bDownload = 0;
    ASSERT_EQ(REPLY_OK, run()) << LastLines(session);
    ASSERT_TRUE(server.ReadFile("plain-up.bin", got));
    EXPECT_TRUE(got == content);
}

class FtpTlsCancel : public testing::TestWithParam<ManyFilesCase> {};

// A transfer cancelled at any moment after its command went out leaves the logon and its
// TLS sessions as they were: the next data connection in each direction resumes one and
// the files move whole. The first moment races the data connection's handshake, so it
// meets it in whichever stage it happens to be.
TEST_P(FtpTlsCancel, TheNextTransferAfterACancelResumesTheSession)
{
    const ManyFilesCase& test = GetParam();
    ProgramFolder program;
    std::unique_ptr<PeerServer> server;
    if (test.proftpd) {
        auto proftpd = std::make_unique<ProftpdServer>(ProftpdServer::Options{.tls = test.tls});
        MOROVANTA_START_PEER(*proftpd);
        program.TrustFile(proftpd->certificate());
        server = std::move(proftpd);
    } else {
        server = std::make_unique<VsftpdServer>(Vsftpd(test.tls, program.Certificate("server.pem", true)));
        MOROVANTA_START_PEER(*server);
    }
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
    FtpEngineSession session;
    const CServerInfo record =
        FtpServerRecord(server->host(), server->port(), server->user(), server->password(), TypeFor(test.tls));
    ASSERT_EQ(REPLY_OK, session.Connect(record)) << testing::PrintToString(session.LogLines());

    TempFolder local("morovanta-ftps-cancel");
    // The large file is the one that gets cancelled, so it has to be well above the 256 KiB waited
    // for below. The small one follows it and must arrive whole.
    const std::string large = RandomBytes(4 * 1024 * 1024 + 3);
    const std::string small = RandomBytes(150001);
    ASSERT_TRUE(server->PutFile("large.bin", large));
    ASSERT_TRUE(server->PutFile("small.bin", small));
    ASSERT_TRUE(WriteWholeFile(local.Sub("large-up.bin"), large));
    ASSERT_TRUE(WriteWholeFile(local.Sub("small-up.bin"), small));
    // Returns a new object by value, so the cancelled transfer and the one after it share no state
    // through the request.
    const auto transfer = [&](const std::string& localName, const std::string& remoteName, bool download) {
        CTransferFileInfo info;
        info.m_LocalFile = local.Sub(localName);
        info.m_RemoteFile = remoteName;
        info.m_RemotePath = CRemotePath("/", record.m_nServerType);
        info.m_bDownload = download ? 1 : 0;
        info.m_Server = record;
        info.m_nTransferMode = TRANSFERMODE_BINARY;
        return info;
    };
    // Counts the log lines of one type that begin with the given text. The log grows over all six
    // rounds, so the numbers mean something only when compared with an earlier count.
    const auto count = [&](const std::string& start, int type) {
        const std::vector<std::string> lines = session.LogLines(type);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(start); });
    };
    enum class Moment { FirstReply, Handshake, DataFlows };
    for (const Moment moment : {Moment::FirstReply, Moment::Handshake, Moment::DataFlows}) {
        for (const bool download : {true, false}) {
            SCOPED_TRACE(std::string(download ? "download" : "upload") + ", cancelled " +
                         (moment == Moment::FirstReply  ? "at the first reply"
                          : moment == Moment::Handshake ? "after the handshake"
                                                        : "while the data flows"));
            // Slow enough to be cancelled while its data flows.
            CSettingsStore::SetValue(download ? OPTION_SPEEDLIMITDOWNLOADTYPE : OPTION_SPEEDLIMITUPLOADTYPE,
                                     SPEEDLIMIT_CONSTANT);
            // Only the direction under test is limited.
            CSettingsStore::SetValue(download ? OPTION_SPEEDLIMITDOWNLOADVALUE : OPTION_SPEEDLIMITUPLOADVALUE, 512);
            // Fresh targets each time, so no question about an existing file comes up.
            const std::string round = std::to_string(static_cast<int>(moment)) + ".bin";
            // For the second moment the targets are large-1.bin in the local folder and
            // large-up-1.bin on the server.
            const CTransferFileInfo cancelled = download ? transfer("large-" + round, "large.bin", true)
                                                         : transfer("large-up.bin", "large-up-" + round, false);
            // The counts are taken before the command goes out. Taken later, they could already
            // include the lines and notices the wait below looks for, and it would then run into
            // its time limit.
            const int replies = session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER);
            const auto firstRepliesBefore = count("150", LOGTYPE_RESPONSE);
            const auto establishedBefore = count("SSL connection established", LOGTYPE_STATUS);
            const int statusBefore = session.Count(NOTIFY_TRANSFER_STATUS);
            ASSERT_EQ(REPLY_PENDING, session.Api().FileTransfer(cancelled));
            ASSERT_TRUE(PumpUntil(
                [&] {
                    // A 150 reply announces the data connection, so this moment does not wait for
                    // its TLS line; the cancel may come before, during or after the handshake.
                    if (moment == Moment::FirstReply)
                        return count("150", LOGTYPE_RESPONSE) > firstRepliesBefore;
                    const bool established = count("SSL connection established", LOGTYPE_STATUS) > establishedBefore;
                    // While data flows, a status notice newer than the snapshot is needed as well
                    // as more than 262144 bytes, so a byte count left by an earlier transfer is
                    // not taken for progress of this one.
                    return established &&
                           (moment == Moment::Handshake || (session.Count(NOTIFY_TRANSFER_STATUS) > statusBefore &&
                                                            session.LastBytesDone() > 256 * 1024));
                },
                std::chrono::seconds(30)))
                << LastLines(session);
            // The next command may go out only after the cancelled one has been answered. The wait
            // checks that a reply came, not what its value is.
            session.Api().Cancel();
            ASSERT_TRUE(PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > replies; },
                                  std::chrono::seconds(30)));
            // Lifts the limit so that the transfer that follows runs at full speed and the next
            // round starts with no limit in this direction.
            CSettingsStore::SetValue(download ? OPTION_SPEEDLIMITDOWNLOADTYPE : OPTION_SPEEDLIMITUPLOADTYPE,
                                     SPEEDLIMIT_NONE);

            // Both directions of a round use the same target name without a clash: the download
            // writes it in the local folder, the upload on the server.
            const std::string target = "small-" + round;
            const CTransferFileInfo next =
                download ? transfer(target, "small.bin", true) : transfer("small-up.bin", target, false);
            // Runs on the same session without a new connect. As the servers refuse data
            // connections that do not resume the TLS session, a good reply shows that the cancel
            // left that session usable.
            ASSERT_EQ(REPLY_OK, session.Run([&](CMorovantaApi& api) { return api.FileTransfer(next); },
                                            ENGINECMD_TRANSFER, std::chrono::seconds(60)))
                << LastLines(session);
            std::string got;
            ASSERT_TRUE(download ? ReadWholeFile(next.m_LocalFile, got) : server->ReadFile(target, got));
            EXPECT_TRUE(got == small) << got.size() << " of " << small.size() << " bytes";
        }
    }
}

const ManyFilesCase kCancelCases[] = {
    {"VsftpdExplicit", false, Tls::Explicit},
    {"VsftpdImplicit", false, Tls::Implicit},
    {"ProftpdExplicit", true, Tls::Explicit},
    {"ProftpdImplicit", true, Tls::Implicit},
};

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsCancel, testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

const ManyFilesCase kManyFilesCases[] = {
    {"VsftpdExplicit", false, Tls::Explicit},
    {"ProftpdExplicit", true, Tls::Explicit},
    {"ProftpdImplicit", true, Tls::Implicit},
};

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsManyFiles, testing::ValuesIn(kManyFilesCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// An aborted upload stops where it is: what the system still held to send is not
// delivered after the abort (over TLS the server reads slower, so a graceful close would
// go on filling its file with the send buffer's megabytes).
TEST(FtpTlsUploadAbort, TheServersFileStopsGrowingWhenTheAbortIsReported)
{
    ProgramFolder program;
    VsftpdServer server(Vsftpd(Tls::Explicit, program.Certificate("server.pem", true)));
    MOROVANTA_START_PEER(server);
    CSettingsStore::SetValue(OPTION_USEMODEZ, 0);
    FtpEngineSession session;
    const CServerInfo record =
        FtpServerRecord(server.host(), server.port(), server.user(), server.password(), TypeFor(Tls::Explicit));
    ASSERT_EQ(REPLY_OK, session.Connect(record)) << LastLines(session);
    TempFolder local("morovanta-ftps-abort");
    const std::string big = local.Sub("big.bin");
    // truncate() needs an existing file, so an empty one is written first and then stretched to
    // 4294967296 bytes. The LL suffix matters: the shift would overflow a 32-bit int.
    ASSERT_TRUE(WriteWholeFile(big, ""));
    ASSERT_EQ(0, ::truncate(big.c_str(), 4LL << 30)); // sparse: quick to read, long to send
    CTransferFileInfo info;
    info.m_LocalFile = big;
    info.m_RemoteFile = "big.bin";
    info.m_RemotePath = CRemotePath("/", record.m_nServerType);
    info.m_bDownload = 0;
    info.m_Server = record;
    info.m_nTransferMode = TRANSFERMODE_BINARY;
    const std::string remote = server.root() + "/big.bin";
    // Looks at the file in the server's own folder, so watching it sends no command over the
    // session. It gives -1 until the server has created the file, which keeps the wait below
    // going.
    const auto size = [&] {
        struct stat status {};
        return ::stat(remote.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1LL;
    };
    const int replies = session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER);
    ASSERT_EQ(REPLY_PENDING, session.Api().FileTransfer(info));
    // Waits for more than 20971520 bytes, so the abort meets an upload in full flow and not one
    // that is still starting.
    ASSERT_TRUE(PumpUntil([&] { return size() > (20LL << 20); }, std::chrono::seconds(120))) << LastLines(session);
    session.Api().Cancel();
    ASSERT_TRUE(
        PumpUntil([&] { return session.Count(NOTIFY_REPLY, ENGINECMD_TRANSFER) > replies; }, std::chrono::seconds(60)));
    // Taken as soon as the reply to the cancelled transfer is in; growth is measured from here.
    const long long atAbort = size();
    // Settled: no change for a second.
    long long last = atAbort;
    // Takes up to 30 samples a second apart and stops at the first one equal to its predecessor.
    // With 40 MiB at the abort and samples of 48 and 48, the second turn ends the loop and the
    // growth is 8 MiB.
    for (int second = 0; second < 30; ++second) {
        // Pumps instead of sleeping so that the engine goes on handling its events; an upload that
        // was still running would then show in the size and not be held up by the test.
        PumpFor(std::chrono::seconds(1));
        const long long now = size();
        if (now == last)
            break;
        last = now;
    }
    // What was already on its way in the two sockets' buffers may still arrive: tens of
    // megabytes on loopback (the receive buffer grows to 32 MB here), the more the busier
    // the machine keeps the server from reading.
    // An upload that went on would add far more while the size is watched.
    EXPECT_LT(last - atAbort, 64LL << 20) << "bytes that arrived after the abort: " << last - atAbort;
}

} // namespace
