// The TLS layer over real loopback connections to vsftpd (implicit TLS: the handshake
// right after the connect; explicit TLS: "AUTH TLS" in clear first), with certificates
// made by the tests: trusted through the CA file, self-signed, for another host, expired.
#include "sockets/AsyncSocketEx.h"
#include "sockets/CertificateReader.h"
#include "sockets/SslLayer.h"

#include "platform/SocketErrors.h"

#include "MessagePump.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TlsTestPeer.h"
#include "ProftpdServer.h"
#include "VsftpdServer.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace testsupport;
using namespace platform;

namespace {

// --- The certificate record ----------------------------------------------------------

struct TimeCase {
    // The ASN.1 string type: it decides how many year digits the text has, two in a UTCTime and
    // four in a GeneralizedTime.
    int type;
    const char* text;
    // False means ReadTime has to refuse the text; the date field is then left empty and is not
    // compared.
    bool valid;
    CCertificateInfo::Date date;
};

TEST(CertificateReaderTest, ReadsUtcTimesAroundTheCenturyPivotAndGeneralizedTimes)
{
    // The first two rows sit on either side of the two-digit pivot: 49 becomes 2049, while 50
    // becomes 1950. From 2050 on, a certificate has to use the four-digit form, which the next
    // rows cover up to 2106. The last three are malformed in different ways, so that range, length
    // and digit checks are each hit.
    const TimeCase cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", true, {2049, 12, 31, 23, 59, 59}},
        {V_ASN1_UTCTIME, "500101000000Z", true, {1950, 1, 1, 0, 0, 0}},
        {V_ASN1_UTCTIME, "260704081502Z", true, {2026, 7, 4, 8, 15, 2}},
        {V_ASN1_GENERALIZEDTIME, "20500101000000Z", true, {2050, 1, 1, 0, 0, 0}},
        {V_ASN1_GENERALIZEDTIME, "21060228120030Z", true, {2106, 2, 28, 12, 0, 30}},
        {V_ASN1_UTCTIME, "261301000000Z", false, {}}, // month 13
        {V_ASN1_UTCTIME, "2607", false, {}},          // too short
        {V_ASN1_UTCTIME, "26070408xx02Z", false, {}}, // not digits
    };
    for (const TimeCase& test : cases) {
        SCOPED_TRACE(test.text);
        ASN1_STRING* time = ASN1_STRING_type_new(test.type);
        // A length of -1 lets OpenSSL take the length from the terminating zero of the text.
        ASSERT_EQ(1, ASN1_STRING_set(time, test.text, -1));
        // Every part starts at -1, a value no readable time yields, so a part that ReadTime
        // forgets to set shows up in the comparison, and a refused text can be seen to have left
        // the year alone.
        CCertificateInfo::Date date{-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(test.valid, CCertificateReader::ReadTime(time, date));
        if (test.valid) {
            // Both dates are turned into vectors so that one comparison covers all six parts and a
            // failure prints them side by side.
            EXPECT_EQ(
                (std::vector<int>{test.date.m_Year, test.date.m_Month, test.date.m_Day, test.date.m_Hour,
                                  test.date.m_Minute, test.date.m_Second}),
                (std::vector<int>{date.m_Year, date.m_Month, date.m_Day, date.m_Hour, date.m_Minute, date.m_Second}));
        } else {
            EXPECT_EQ(-1, date.m_Year);
        }
        ASN1_STRING_free(time);
    }
}

TEST(CertificateReaderTest, FillsNamesDatesAndFingerprintOfACertificateValidBeyond2049)
{
    const testcerts::Issued authority =
        testcerts::Issue({.subject = {{"CN", "Test CA"}, {"O", "CA Org"}}, .authority = true});
    // Longer than the 255 bytes a name field keeps, so the check of the common name below sees it
    // cut.
    const std::string longName(300, 'n');
    // The subject has one entry for each named field, a repeated OU, and two attributes
    // (serialNumber and title) without a field of their own. The issuer's names come from the
    // authority passed as the second argument.
    const testcerts::Issued leaf = testcerts::Issue({.subject = {{"C", "DE"},
                                                                 {"ST", "Bavaria"},
                                                                 {"L", "Munich"},
                                                                 {"O", "Org"},
                                                                 {"OU", "First"},
                                                                 {"OU", "Second"},
                                                                 {"serialNumber", "42"},
                                                                 {"CN", longName},
                                                                 {"emailAddress", "admin@example.org"},
                                                                 {"title", "Boss"}},
                                                     .validUntilSeconds = 40L * 365 * 24 * 3600},
                                                    &authority);
    CCertificateInfo info;
    // A leftover value from an earlier use of the record, so that the zero expected further down
    // proves Read resets it and does not merely leave it untouched.
    info.m_nTicket = 99;
    ASSERT_TRUE(CCertificateReader::Read(leaf.certificate.get(), info));

    EXPECT_EQ("Org", info.m_Subject.m_Organization);
    // Of several entries of the same kind the last one wins; "First" is overwritten.
    EXPECT_EQ("Second", info.m_Subject.m_Unit);
    EXPECT_EQ(std::string(255, 'n'), info.m_Subject.m_CommonName);
    EXPECT_EQ("admin@example.org", info.m_Subject.m_Mail);
    EXPECT_EQ("DE", info.m_Subject.m_Country);
    EXPECT_EQ("Bavaria", info.m_Subject.m_StateOrProvince);
    EXPECT_EQ("Munich", info.m_Subject.m_Locality);
    // Attributes without a field are collected as "name=value;" in the order they have in the
    // certificate, each closed by a semicolon, the last one too.
    EXPECT_EQ("serialNumber=42;title=Boss;", info.m_Subject.m_Other);
    EXPECT_EQ("Test CA", info.m_Issuer.m_CommonName);
    EXPECT_EQ("CA Org", info.m_Issuer.m_Organization);
    EXPECT_EQ(0, info.m_nTicket); // cleared: the layer adds its own

    // Forty years on the end date is a GeneralizedTime.
    EXPECT_EQ(V_ASN1_GENERALIZEDTIME, ASN1_STRING_type(X509_get0_notAfter(leaf.certificate.get())));
    // Only bounds are checked, because the dates depend on the day the test runs. The validity is
    // 40 times 365 days, about ten days short of forty calendar years, so a certificate made in
    // early January ends in a year only 39 later.
    EXPECT_GE(info.m_ValidUntil.m_Year, 2060);
    EXPECT_GE(info.m_ValidFrom.m_Year, 2024);
    EXPECT_LE(info.m_ValidFrom.m_Year, info.m_ValidUntil.m_Year - 39);

    // With a null pointer i2d_X509 allocates the buffer itself and returns its length; the buffer
    // belongs to the caller and goes back through OPENSSL_free. The expected fingerprint is the
    // SHA-1 digest, 20 bytes, over this DER encoding of the whole certificate, computed here
    // independently of the reader.
    unsigned char* der = nullptr;
    const int length = i2d_X509(leaf.certificate.get(), &der);
    ASSERT_GT(length, 0);
    std::array<std::uint8_t, 20> expected{};
    unsigned int digestLength = 0;
    ASSERT_EQ(1,
              EVP_Digest(der, static_cast<std::size_t>(length), expected.data(), &digestLength, EVP_sha1(), nullptr));
    OPENSSL_free(der);
    EXPECT_EQ(expected, info.m_Hash);
}

TEST(CertificateReaderTest, OtherPartsStopAt1023BytesAndKeepUtf8Whole)
{
    std::vector<std::pair<std::string, std::string>> subject{{"CN", std::string(254, 'a') + "\xC3\xA9"}}; // 256 bytes
    // Each title adds "title=", 60 letters and a semicolon, 67 bytes, so twenty make 1340 and pass
    // the limit. Fifteen whole ones take 1005 bytes, which leaves 18 for a piece of the sixteenth.
    // A different letter per entry makes it visible which ones were kept.
    for (int part = 0; part < 20; ++part) {
        subject.push_back({"title", std::string(60, static_cast<char>('A' + part))});
    }
    const testcerts::Issued leaf = testcerts::Issue({.subject = subject});
    CCertificateInfo info;
    ASSERT_TRUE(CCertificateReader::Read(leaf.certificate.get(), info));
    // A plain cut at 255 bytes would keep the first byte of the two-byte letter and leave invalid
    // UTF-8, so the value ends one byte earlier, at 254.
    EXPECT_EQ(std::string(254, 'a'), info.m_Subject.m_CommonName); // the two-byte letter does not fit whole
    EXPECT_EQ(1023u, info.m_Subject.m_Other.size());
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the text begins with the first title, complete with its semicolon.
    EXPECT_EQ(0u, info.m_Subject.m_Other.rfind("title=" + std::string(60, 'A') + ";", 0));
}

// --- Certificates for the servers ----------------------------------------------------

// Every certificate the server tests use, made once per test program.
class CertificateFiles {
public:
    static const CertificateFiles& Get()
    {
        // The function-local static is built on the first call, so a run that needs no server
        // certificates makes none. It lives until the program ends, which keeps the paths usable
        // for each test.
        static const CertificateFiles files;
        return files;
    }

    std::string caFile;     // the test CA: the client's trusted certificates
    std::string trusted;    // signed by the test CA for localhost, 127.0.0.1 and ::1
    std::string selfSigned; // the same names, signed by itself
    std::string otherHost;  // signed by the test CA for other.example only
    std::string expired;    // signed by the test CA, ended yesterday

private:
    CertificateFiles()
    {
        // The authority has to exist before the others, since its key signs them. It stays local
        // to the constructor: its private key is not written to disk, only its certificate is.
        const testcerts::Issued authority =
            testcerts::Issue({.subject = {{"CN", "Morovanta test CA"}, {"O", "Morovanta tests"}}, .authority = true});
        caFile = Write("cacert.pem", authority, false);
        const std::string loopback = "DNS:localhost,IP:127.0.0.1,IP:::1";
        trusted = Write("trusted.pem",
                        testcerts::Issue({.subject = {{"CN", "localhost"}}, .subjectAltName = loopback}, &authority));
        // No authority is passed, so the certificate signs itself. Its names do match, which
        // leaves the missing trust as the only thing to object to.
        selfSigned =
            Write("self-signed.pem", testcerts::Issue({.subject = {{"CN", "localhost"}}, .subjectAltName = loopback}));
        otherHost =
            Write("other-host.pem",
                  testcerts::Issue({.subject = {{"CN", "other.example"}}, .subjectAltName = "DNS:other.example"},
                                   &authority));
        // Valid from two days ago (-172800 seconds) to one day ago (-86400). Signer and names are
        // good, so the end date is the only failure.
        expired = Write("expired.pem", testcerts::Issue({.subject = {{"CN", "localhost"}},
                                                         .subjectAltName = loopback,
                                                         .validFromSeconds = -2 * 86400,
                                                         .validUntilSeconds = -86400},
                                                        &authority));
    }

    // Returns the path even when writing failed. The failure is only recorded, since the fatal
    // ASSERT macros need a function returning void and this one returns a string; a server started
    // with that path then fails in its own test.
    std::string Write(const std::string& name, const testcerts::Issued& issued, bool withKey = true)
    {
        const std::string path = m_folder.Sub(name);
        if (!testcerts::WritePem(path, issued.certificate.get(), withKey ? issued.key.get() : nullptr)) {
            ADD_FAILURE() << "cannot write " << path;
        }
        return path;
    }

    // As a member it is constructed before the constructor's body runs, so Write can already use
    // it there.
    TempFolder m_folder{"morovanta-tls-certs"};
};

VsftpdServer::Options ServerOptions(Tls tls, const std::string& certificate)
{
    // The certificate file holds the key as well.
    return {.tls = tls, .extraConfig = {"rsa_cert_file=" + certificate, "rsa_private_key_file=" + certificate}};
}

// --- A socket owner that speaks FTP lines through the layer --------------------------

struct TlsEvent {
    // Events are kept as copies with their text in a string of their own, so the tests can look at
    // them long after the batch they came in is gone. An event without text is stored with an
    // empty one.
    int code;
    std::intptr_t value;
    std::string text;
};

// Incoming data is collected in received and outgoing data waits in outbox; both move in the
// socket's notifications, which run while a test pumps messages. The waiting methods therefore
// pump until a condition on these fields holds, instead of blocking on the socket.
class TlsClient : public CAsyncSocketEx {
public:
    explicit TlsClient(const std::string& caFile) { layer.SetCaFile(caFile); }
    // The layer, the event list and the buffers are members of this class and are destroyed before
    // the base class destructor runs. Closing here ends the connection while they still exist.
    ~TlsClient() override { Close(); }

    // The layer is added right after the socket is created and before any connect. On its own it
    // changes nothing: data passes in clear until StartSession is called.
    bool Open() { return Create(0, SOCK_STREAM, kAllNetworkEvents, "", AF_INET) && AddLayer(&layer); }

    // The socket does not block, so a connect normally reports WSAEWOULDBLOCK, which counts as
    // success here. The real outcome arrives later in OnConnect.
    bool ConnectTo(unsigned port) { return Connect("127.0.0.1", port) || WSAGetLastError() == WSAEWOULDBLOCK; }

    // Implicit TLS: the session starts before the connect.
    bool ConnectImplicit(unsigned port) { return Open() && layer.StartSession() == 0 && ConnectTo(port); }

    // The next complete reply line, or nothing within the time.
    std::optional<std::string> Reply(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        // The search for a line comes before the look at closed, so replies that arrived before
        // the end of the connection are still handed out. With "220 hi\r\n331" in received the
        // call returns "220 hi" and leaves "331" for the next one. Once closed is set and no full
        // line is left, it gives up at once without waiting for the limit.
        std::optional<std::string> line;
        PumpUntil(
            [&] {
                const std::size_t end = received.find("\r\n");
                if (end == std::string::npos) {
                    return closed;
                }
                line = received.substr(0, end);
                received.erase(0, end + 2);
                return true;
            },
            limit);
        return line;
    }

    // Sends everything through the layer, waiting for write notifications as needed.
    bool SendAll(const std::string& data)
    {
        // The first attempt is made directly, because a write notification need not come while the
        // socket is already writable. What the layer does not take stays in outbox and is
        // continued by OnSend. An error ends the wait early and stays in sendError, so later calls
        // report failure too.
        outbox += data;
        Flush();
        return PumpUntil([&] { return outbox.empty() || sendError != 0; }, std::chrono::seconds(20)) && sendError == 0;
    }
    bool SendLine(const std::string& line) { return SendAll(line + "\r\n"); }

    bool WaitFor(int code, std::intptr_t value, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        // Events are recorded and not removed, so one that came before the call also counts. Tests
        // can thus wait for something that may already have happened without missing it.
        return PumpUntil([&] { return Has(code, value); }, limit);
    }
    bool Has(int code, std::intptr_t value) const
    {
        for (const TlsEvent& event : events) {
            if (event.code == code && event.value == value) {
                return true;
            }
        }
        return false;
    }
    // Counts by code alone, whatever the value, which lets a test state that a kind of event came
    // once or not at all.
    int Count(int code) const
    {
        int count = 0;
        for (const TlsEvent& event : events) {
            count += event.code == code ? 1 : 0;
        }
        return count;
    }
    // Joins the texts with line feeds, both for searching parts of messages and for printing them
    // when an expectation fails.
    std::string Texts(int code) const
    {
        std::string all;
        for (const TlsEvent& event : events) {
            if (event.code == code) {
                all += event.text + "\n";
            }
        }
        return all;
    }

    CSslLayer layer;
    std::vector<TlsEvent> events;
    std::string received;
    std::string outbox;
    bool closed = false;
    // The value -1 means that no notification has come yet; 0 is a success or a clean end, so the
    // two cannot be confused.
    int closeError = -1;
    int connectError = -1;
    int sendError = 0;
    int receiveError = 0;
    bool readPaused = false; // leaves plain data in the layer

protected:
    void OnConnect(int error) override { connectError = error; }
    void OnReceive(int) override { ReadAll(); }
    void OnSend(int) override { Flush(); }
    // Whatever the layer still holds is read before closed is set. A test that waits for closed
    // can therefore compare received right away and find the complete stream, unless reading is
    // paused.
    void OnClose(int error) override
    {
        ReadAll();
        closed = true;
        closeError = error;
    }
    // Records only what this client's own TLS layer reports and then passes the whole batch on, so
    // the base class handles it as usual. The text is copied first, as the base class may change
    // the batch.
    int OnLayerEvent(std::list<CLayerEvent>& batch) override
    {
        for (CLayerEvent& event : batch) {
            if (event.kind == LAYEREVT_LAYER_SPECIFIC && event.layer == &layer) {
                events.push_back({event.code, event.value, event.text ? event.text.get() : ""});
            }
        }
        return CAsyncSocketEx::OnLayerEvent(batch);
    }

public:
    // Reads until the layer has nothing more to give, since one notification can stand for more
    // than one buffer of data. WSAEWOULDBLOCK is the normal way out and is not recorded; 0, the
    // end of the stream, also just ends the loop. Tests may call it directly to resume after a
    // pause.
    void ReadAll()
    {
        if (readPaused) {
            return;
        }
        char buffer[1500];
        for (;;) {
            const int got = Receive(buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
                receiveError = WSAGetLastError();
            }
            return;
        }
    }

    // Send may take only part of the data; that part is removed and the loop tries the rest. On
    // WSAEWOULDBLOCK the remainder keeps its place at the front of outbox, so the order of bytes
    // holds across calls. Any other error is stored and leaves the remainder unsent.
    void Flush()
    {
        while (!outbox.empty()) {
            const int sent = Send(outbox.data(), static_cast<int>(outbox.size()));
            if (sent == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK) {
                    sendError = WSAGetLastError();
                }
                return;
            }
            outbox.erase(0, static_cast<std::size_t>(sent));
        }
    }
};

// An absent reply is no match, so callers need not test for it first.
bool StartsWith(const std::optional<std::string>& line, const std::string& prefix)
{
    return line && line->rfind(prefix, 0) == 0;
}

// Takes one reply line off the client and checks how it begins, so the uses have to follow the
// order of the server's replies. Despite its name it stops the enclosing function on a mismatch,
// and for that reason works only in functions that return void.
#define EXPECT_REPLY(client, prefix)                                                                                   \
    do {                                                                                                               \
        const std::optional<std::string> reply_ = (client).Reply();                                                    \
        ASSERT_TRUE(StartsWith(reply_, prefix))                                                                        \
            << "expected " << (prefix) << ", got " << reply_.value_or("(nothing)");                                    \
    } while (false)

// --- Handshake, data and certificates ------------------------------------------------

TEST(SslLayerTest, ImplicitTlsHandshakesWithATrustedCertificateAndCarriesLinesBothWays)
{
    const CertificateFiles& files = CertificateFiles::Get();
    VsftpdServer server(ServerOptions(Tls::Implicit, files.trusted));
    MOROVANTA_START_PEER(server);

    TlsClient client(files.caFile);
    ASSERT_TRUE(client.ConnectImplicit(server.port()));
    ASSERT_TRUE(client.WaitFor(TLSEVT_INFO, TLSINFO_ESTABLISHED)) << client.Texts(TLSEVT_WARNING_TEXT);
    EXPECT_EQ(0, client.connectError);
    // The certificate is signed by the CA in the client's file and names the address connected to,
    // so the owner is not asked anything.
    EXPECT_EQ(0, client.Count(TLSEVT_VERIFY_CERT));
    EXPECT_EQ(0, client.Count(TLSEVT_FAILURE));
    EXPECT_NE(std::string::npos, client.Texts(TLSEVT_INFO_TEXT).find("Using TLSv1.")) << client.Texts(TLSEVT_INFO_TEXT);
    EXPECT_NE(std::string::npos, client.Texts(TLSEVT_INFO_TEXT).find("SSL_connect: "))
        << client.Texts(TLSEVT_INFO_TEXT);

    EXPECT_REPLY(client, "220 ");
    ASSERT_TRUE(client.SendLine("USER " + server.user()));
    EXPECT_REPLY(client, "331 ");
    ASSERT_TRUE(client.SendLine("PASS " + server.password()));
    EXPECT_REPLY(client, "230 ");
    // A long line goes out in several blocks and comes back whole in the error reply.
    ASSERT_TRUE(client.SendLine("SITE " + std::string(3000, 'x')));
    EXPECT_REPLY(client, "500 ");

    CCertificateInfo info;
    ASSERT_TRUE(client.layer.GetPeerCertificate(info));
    EXPECT_EQ("localhost", info.m_Subject.m_CommonName);
    EXPECT_EQ("Morovanta test CA", info.m_Issuer.m_CommonName);
    EXPECT_EQ(0, info.m_nVerificationError);

    // The server ends the connection after "221" without a close-notify: an end of the
    // stream that might have cut data off, so it is reported as an error.
    ASSERT_TRUE(client.SendLine("QUIT"));
    EXPECT_REPLY(client, "221 ");
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_EQ(WSAECONNABORTED, client.closeError);
    EXPECT_TRUE(client.Has(TLSEVT_FAILURE, TLSFAIL_UNKNOWN));
    EXPECT_NE(std::string::npos, client.Texts(TLSEVT_WARNING_TEXT).find("unexpected eof"))
        << client.Texts(TLSEVT_WARNING_TEXT);
}

TEST(SslLayerTest, ExplicitTlsStartsOnTheConnectedSocketAfterAuthTls)
{
    const CertificateFiles& files = CertificateFiles::Get();
    VsftpdServer server(ServerOptions(Tls::Explicit, files.trusted));
    MOROVANTA_START_PEER(server);

    TlsClient client(files.caFile);
    // Opening and connecting are done without StartSession, so the greeting and the AUTH command
    // travel in clear through the layer that is already in place.
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.ConnectTo(server.port()));
    EXPECT_REPLY(client, "220 ");
    EXPECT_FALSE(client.layer.IsActive());
    ASSERT_TRUE(client.SendLine("AUTH TLS"));
    EXPECT_REPLY(client, "234 ");
    // The 234 reply has to be read before this call, because it is the last line in clear: what
    // follows from the server belongs to the handshake. The socket is connected already, so the
    // handshake can begin at once.
    ASSERT_EQ(0, client.layer.StartSession());
    ASSERT_TRUE(client.WaitFor(TLSEVT_INFO, TLSINFO_ESTABLISHED)) << client.Texts(TLSEVT_WARNING_TEXT);
    ASSERT_TRUE(client.SendLine("USER " + server.user()));
    EXPECT_REPLY(client, "331 ");
    EXPECT_EQ(0, client.Count(TLSEVT_VERIFY_CERT));
}

struct VerifyCase {
    const char* name;
    // A pointer to the member instead of the path itself, so the table of cases can be set up
    // before any certificate has been made; the test applies it to the object from Get.
    std::string CertificateFiles::*certificate;
    bool withCaFile;
    const char* hostName; // nullptr: the host connected to
    // This and the next value differ when one certificate causes several failures in a row: the
    // question carries the final result, while the record keeps the first.
    long result;          // the verification result of the question
    long firstError;      // the first failure the record shows
};

// Lets the test framework print the name of a case where it would otherwise dump the bytes of the
// structure.
void PrintTo(const VerifyCase& test, std::ostream* out) { *out << test.name; }

class SslLayerVerifyTest : public testing::TestWithParam<VerifyCase> {};

TEST_P(SslLayerVerifyTest, AsksOnceAndHoldsDataUntilTheCertificateIsAccepted)
{
    const VerifyCase& test = GetParam();
    const CertificateFiles& files = CertificateFiles::Get();
    VsftpdServer server(ServerOptions(Tls::Implicit, files.*test.certificate));
    MOROVANTA_START_PEER(server);

    // A missing file of its own per case: its problem is told once per run.
    const std::string missing = files.caFile + ".missing-" + test.name;
    TlsClient client(test.withCaFile ? files.caFile : missing);
    if (test.hostName != nullptr) {
        client.layer.SetHostName(test.hostName);
    }
    ASSERT_TRUE(client.ConnectImplicit(server.port()));
    // Waits for a question with any result and compares the result afterwards, so a wrong one
    // fails at once and shows its value instead of running into the time limit.
    ASSERT_TRUE(PumpUntil([&] { return client.Count(TLSEVT_VERIFY_CERT) > 0; })) << client.Texts(TLSEVT_WARNING_TEXT);
    EXPECT_TRUE(client.Has(TLSEVT_VERIFY_CERT, test.result)) << client.events.back().value;
    if (!test.withCaFile) {
        EXPECT_NE(std::string::npos, client.Texts(TLSEVT_WARNING_TEXT).find("Can't read the trusted certificates"));
        // A second client with the same missing path still gets its question about the
        // certificate, but no second warning about the file.
        TlsClient again(missing);
        ASSERT_TRUE(again.ConnectImplicit(server.port()));
        ASSERT_TRUE(PumpUntil([&] { return again.Count(TLSEVT_VERIFY_CERT) > 0; }));
        EXPECT_EQ(std::string::npos, again.Texts(TLSEVT_WARNING_TEXT).find("trusted certificates"))
            << "the same problem told again";
    }

    CCertificateInfo info;
    ASSERT_TRUE(client.layer.GetPeerCertificate(info));
    EXPECT_EQ(test.firstError, info.m_nVerificationError);
    // Depth 0 is the server's own certificate; all the cases fail there and not further up the
    // chain.
    EXPECT_EQ(0, info.m_nVerificationDepth);
    EXPECT_EQ(client.layer.GetTicket(), info.m_nTicket);

    // The greeting has arrived meanwhile, but nothing passes while the question is out.
    PumpFor(std::chrono::milliseconds(200));
    char buffer[16];
    EXPECT_EQ(SOCKET_ERROR, client.Receive(buffer, sizeof buffer));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    // A refused Send must not keep the bytes either. If this NOOP were queued and sent later, its
    // reply would come between the greeting and the 331 checked at the end.
    EXPECT_EQ(SOCKET_ERROR, client.Send("NOOP\r\n", 6));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    EXPECT_TRUE(client.received.empty());

    // An answer quoting an earlier ticket, or for another event, changes nothing.
    client.layer.AnswerVerifyRequest(info.m_nTicket - 1, TLSEVT_VERIFY_CERT, true);
    client.layer.AnswerVerifyRequest(info.m_nTicket, TLSEVT_INFO, true);
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(client.Has(TLSEVT_INFO, TLSINFO_ESTABLISHED));

    // Ticket and event both match now. The handshake completes, and the greeting held back until
    // here is delivered without the server having to send anything again.
    client.layer.AnswerVerifyRequest(info.m_nTicket, TLSEVT_VERIFY_CERT, true);
    ASSERT_TRUE(client.WaitFor(TLSEVT_INFO, TLSINFO_ESTABLISHED));
    EXPECT_REPLY(client, "220 ");
    ASSERT_TRUE(client.SendLine("USER " + server.user()));
    EXPECT_REPLY(client, "331 ");
    EXPECT_EQ(1, client.Count(TLSEVT_VERIFY_CERT));
    EXPECT_EQ(0, client.Count(TLSEVT_FAILURE));
}

const VerifyCase kVerifyCases[] = {
    {"SelfSigned", &CertificateFiles::selfSigned, true, nullptr, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
     X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    {"OtherHostByAddress", &CertificateFiles::otherHost, true, nullptr, X509_V_ERR_IP_ADDRESS_MISMATCH,
     X509_V_ERR_IP_ADDRESS_MISMATCH},
    {"OtherHostByName", &CertificateFiles::otherHost, true, "localhost", X509_V_ERR_HOSTNAME_MISMATCH,
     X509_V_ERR_HOSTNAME_MISMATCH},
    {"Expired", &CertificateFiles::expired, true, nullptr, X509_V_ERR_CERT_HAS_EXPIRED, X509_V_ERR_CERT_HAS_EXPIRED},
    {"MissingCaFile", &CertificateFiles::trusted, false, nullptr, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE,
     X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
};

// Names the tests after their cases; the framework allows only letters, digits and underscores
// there, which the names in the table have to respect.
INSTANTIATE_TEST_SUITE_P(Certificates, SslLayerVerifyTest, testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SslLayerTest, ARejectedCertificateFailsOnceAndClosesTheConnection)
{
    const CertificateFiles& files = CertificateFiles::Get();
    VsftpdServer server(ServerOptions(Tls::Implicit, files.selfSigned));
    MOROVANTA_START_PEER(server);

    TlsClient client(files.caFile);
    ASSERT_TRUE(client.ConnectImplicit(server.port()));
    ASSERT_TRUE(client.WaitFor(TLSEVT_VERIFY_CERT, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT));
    client.layer.AnswerVerifyRequest(client.layer.GetTicket(), TLSEVT_VERIFY_CERT, false);
    ASSERT_TRUE(client.WaitFor(TLSEVT_FAILURE, TLSFAIL_CERT_REJECTED));
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    // The close that follows the rejection must not be reported as a further failure.
    EXPECT_EQ(1, client.Count(TLSEVT_FAILURE));
    EXPECT_FALSE(client.Has(TLSEVT_INFO, TLSINFO_ESTABLISHED));
    EXPECT_TRUE(client.received.empty());
    char buffer[16];
    // After the rejection a read fails for good with WSAECONNABORTED. WSAEWOULDBLOCK would make
    // the owner wait for data that cannot come.
    EXPECT_EQ(SOCKET_ERROR, client.Receive(buffer, sizeof buffer));
    EXPECT_EQ(WSAECONNABORTED, WSAGetLastError());
}

// --- Data connections ----------------------------------------------------------------

// The port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply; 0 when unreadable.
unsigned PassivePort(const std::string& reply)
{
    unsigned parts[6] = {};
    const std::size_t open = reply.find('(');
    if (open == std::string::npos || std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &parts[0], &parts[1],
                                                 &parts[2], &parts[3], &parts[4], &parts[5]) != 6) {
        return 0;
    }
    return parts[4] * 256 + parts[5];
}

std::string Sample(std::size_t size, unsigned seed)
{
    // Bytes that look random but are the same for the same size and seed, so a test can compare
    // without storing a file. Unsigned arithmetic wraps without harm, and the byte is taken from
    // bits 16 to 23 because the low bits of such a generator repeat quickly. Seed 1 becomes
    // 1103527590; shifted by 16 that is 16838, whose low byte is 198.
    std::string data(size, '\0');
    for (std::size_t index = 0; index < size; ++index) {
        seed = seed * 1103515245u + 12345u;
        data[index] = static_cast<char>(seed >> 16);
    }
    return data;
}

enum class DataServer { Vsftpd, Proftpd };

class SslLayerDataTest : public testing::TestWithParam<DataServer> {
protected:
    // Leaves a logged-in control connection under TLS, ready for PASV. A fatal failure in here
    // keeps the test body from running, so the tests can rely on server and control being usable.
    void SetUp() override
    {
        if (GetParam() == DataServer::Vsftpd) {
            server = std::make_unique<VsftpdServer>(ServerOptions(Tls::Explicit, CertificateFiles::Get().trusted));
            caFile = CertificateFiles::Get().caFile;
        } else {
            auto proftpd = std::make_unique<ProftpdServer>(ProftpdServer::Options{.tls = Tls::Explicit});
            // The pointer is taken before ownership moves to the base class pointer, because
            // certificate() is called on the ProftpdServer itself further down.
            proftpd_ = proftpd.get();
            server = std::move(proftpd);
        }
        MOROVANTA_START_PEER(*server);
        if (proftpd_ != nullptr) {
            caFile = proftpd_->certificate(); // its own self-signed certificate, trusted as it is
        }
        control = std::make_unique<TlsClient>(caFile);
        TlsClient& control = *this->control;
        ASSERT_TRUE(control.Open());
        ASSERT_TRUE(control.ConnectTo(server->port()));
        EXPECT_REPLY(control, "220 ");
        ASSERT_TRUE(control.SendLine("AUTH TLS"));
        EXPECT_REPLY(control, "234 ");
        ASSERT_EQ(0, control.layer.StartSession());
        ASSERT_TRUE(control.WaitFor(TLSEVT_INFO, TLSINFO_ESTABLISHED)) << control.Texts(TLSEVT_WARNING_TEXT);
        ASSERT_EQ(0, control.Count(TLSEVT_VERIFY_CERT));
        for (const auto& [command, reply] : {std::pair{"USER " + server->user(), "331 "},
                                             {"PASS " + server->password(), "230 "},
                                             {std::string("PBSZ 0"), "200 "},
                                             {std::string("PROT P"), "200 "},
                                             {std::string("TYPE I"), "200 "}}) {
            ASSERT_TRUE(control.SendLine(command));
            EXPECT_REPLY(control, reply);
        }
    }

    // A passive data connection with TLS, resuming the control connection's session or not.
    std::unique_ptr<TlsClient> OpenData(bool resume)
    {
        // Gives a connection whose TCP connect has been started, or null. It does not wait for the
        // handshake: the tests first send RETR or STOR, the command with which the server takes up
        // the data connection. Each call needs its own PASV, as a passive port serves one
        // transfer.
        if (!control->SendLine("PASV")) {
            return nullptr;
        }
        const std::optional<std::string> reply = control->Reply();
        const unsigned port = reply ? PassivePort(*reply) : 0;
        EXPECT_NE(0u, port) << reply.value_or("(nothing)");
        auto data = std::make_unique<TlsClient>(caFile);
        if (resume) {
            // Has to come before ConnectImplicit, which starts the session: the session to resume
            // is offered at the very start of the handshake.
            data->layer.SetControlConnection(control->layer);
        }
        if (port == 0 || !data->ConnectImplicit(port)) {
            return nullptr;
        }
        return data;
    }

    // Sends everything, then our close-notify, and closes once the server has closed
    // or half a second has passed, as the data connection does. (A close while bytes of
    // the server are unread resets the connection, and the server may lose the end of
    // the upload: what the server sent before our close-notify is taken in by the
    // shutdown, what its session set-up sends later by the wait.)
    static bool Upload(TlsClient& data, const std::string& content)
    {
        // Sending begins only after the handshake is reported complete. If either step fails, the
        // connection is left as it is for the caller.
        if (!data.WaitFor(TLSEVT_INFO, TLSINFO_ESTABLISHED) || !data.SendAll(content)) {
            return false;
        }
        // ShutDown may answer WSAEWOULDBLOCK while the layer is still busy, so it is repeated as
        // messages are pumped until it gives another answer.
        const bool shut = PumpUntil([&] { return data.ShutDown(SD_SEND) || WSAGetLastError() != WSAEWOULDBLOCK; });
        // The result is ignored on purpose: a server that keeps the connection open beyond the
        // half second does not make the upload a failure.
        PumpUntil([&] { return data.closed; }, std::chrono::milliseconds(500));
        data.Close();
        return shut;
    }

    // Members are destroyed in reverse order, so the control connection is closed before the
    // server it talks to goes away.
    std::unique_ptr<PeerServer> server;
    // Does not own the server; null when the test runs against vsftpd.
    ProftpdServer* proftpd_ = nullptr;
    std::string caFile;
    std::unique_ptr<TlsClient> control;
};

TEST_P(SslLayerDataTest, DataConnectionsResumeTheControlSessionForWholeDownloadsAndUploads)
{
    const std::string content = Sample(300000, 7);
    ASSERT_TRUE(server->PutFile("big.bin", content));

    std::unique_ptr<TlsClient> download = OpenData(true);
    ASSERT_TRUE(download);
    ASSERT_TRUE(control->SendLine("RETR big.bin"));
    EXPECT_REPLY(*control, "150 ");
    // The data connection is waited for first. A 226 that arrives in the meantime is kept in the
    // control client's buffer and is read by the next line.
    ASSERT_TRUE(PumpUntil([&] { return download->closed; }));
    EXPECT_REPLY(*control, "226 ");
    EXPECT_TRUE(download->layer.IsResumed());
    // A close error of 0 means the server ended the stream with a close-notify, so the download is
    // known to be complete.
    EXPECT_EQ(0, download->closeError) << download->Texts(TLSEVT_WARNING_TEXT);
    EXPECT_EQ(content.size(), download->received.size());
    // Compared as a plain truth value, since a direct comparison would print both samples of
    // 300000 bytes on failure; the sizes above give the readable hint.
    EXPECT_TRUE(content == download->received);

    // A second data connection resumes again (a session may serve only once).
    const std::string upload = Sample(200000, 11);
    std::unique_ptr<TlsClient> data = OpenData(true);
    ASSERT_TRUE(data);
    ASSERT_TRUE(control->SendLine("STOR up.bin"));
    EXPECT_REPLY(*control, "150 ");
    ASSERT_TRUE(Upload(*data, upload));
    EXPECT_REPLY(*control, "226 ");
    std::string stored;
    ASSERT_TRUE(server->ReadFile("up.bin", stored));
    EXPECT_EQ(upload.size(), stored.size());
    EXPECT_TRUE(upload == stored);
}

// Uploads in a row: a server may issue no fresh TLS 1.3 session on an upload connection,
// so the control connection's sessions run out and the last one must serve again.
TEST_P(SslLayerDataTest, EveryUploadOfALongRunResumesTheSession)
{
    for (unsigned index = 0; index < 6; ++index) {
        SCOPED_TRACE("upload " + std::to_string(index));
        const std::string name = "run" + std::to_string(index) + ".bin";
        // Sizes grow from 500 to 2000 bytes and the seeds from 1 to 6, so content that ended up
        // under the wrong name would not match.
        const std::string content = Sample(500 + 300 * index, index + 1);
        std::unique_ptr<TlsClient> data = OpenData(true);
        ASSERT_TRUE(data);
        ASSERT_TRUE(control->SendLine("STOR " + name));
        EXPECT_REPLY(*control, "150 ");
        // Whether the session was resumed is known only once the handshake is over, so this wait
        // comes before the check. Upload waits for the same event again and finds it already
        // recorded.
        ASSERT_TRUE(data->WaitFor(TLSEVT_INFO, TLSINFO_ESTABLISHED)) << data->Texts(TLSEVT_WARNING_TEXT);
        EXPECT_TRUE(data->layer.IsResumed());
        ASSERT_TRUE(Upload(*data, content));
        EXPECT_REPLY(*control, "226 ");
        std::string stored;
        ASSERT_TRUE(server->ReadFile(name, stored));
        EXPECT_TRUE(content == stored) << stored.size() << " of " << content.size() << " bytes";
    }
}

TEST_P(SslLayerDataTest, WithoutResumingTheSessionTheServerRefusesTheDataConnection)
{
    ASSERT_TRUE(server->PutFile("small.txt", "small"));
    std::unique_ptr<TlsClient> data = OpenData(false);
    ASSERT_TRUE(data);
    ASSERT_TRUE(control->SendLine("RETR small.txt"));
    // The refusal comes at once, or after the opening reply.
    std::optional<std::string> reply = control->Reply();
    if (StartsWith(reply, "150 ")) {
        reply = control->Reply();
    }
    ASSERT_TRUE(reply);
    // Any temporary (4xx) or permanent (5xx) refusal will do, as the two servers need not choose
    // the same code.
    EXPECT_TRUE(StartsWith(reply, "4") || StartsWith(reply, "5")) << *reply;
    EXPECT_FALSE(data->layer.IsResumed());
    EXPECT_TRUE(data->received.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, SslLayerDataTest, testing::Values(DataServer::Vsftpd, DataServer::Proftpd),
                         [](const auto& info) { return info.param == DataServer::Vsftpd ? "Vsftpd" : "Proftpd"; });

// --- How the stream ends, and versions -----------------------------------------------

struct EndCase {
    const char* name;
    bool closeNotify; // the server sends its close-notify before closing
    int closeError;   // what the owner's close notification carries
};

void PrintTo(const EndCase& test, std::ostream* out) { *out << test.name; }

class SslLayerEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(SslLayerEndTest, DataBeforeTheEndArrivesAndOnlyACloseNotifyEndsCleanly)
{
    const EndCase& test = GetParam();
    const std::string payload = Sample(50000, 3);
    // The sample and the case are captured by reference and are declared before the peer, so they
    // are destroyed after it and stay valid while it uses them. Without the close-notify the
    // function returns straight after writing, which cuts the stream off.
    TlsTestPeer peer(CertificateFiles::Get().trusted, [&](SSL* connection, int socket) {
        SSL_write(connection, payload.data(), static_cast<int>(payload.size()));
        if (test.closeNotify) {
            SSL_shutdown(connection);
            TlsTestPeer::AwaitClientEnd(connection, socket);
        }
    });
    ASSERT_NE(0u, peer.port);

    TlsClient client(CertificateFiles::Get().caFile);
    ASSERT_TRUE(client.ConnectImplicit(peer.port));
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    // The whole payload must arrive in both cases: a missing close-notify is reported as an error
    // but costs none of the data received before it.
    EXPECT_TRUE(payload == client.received) << client.received.size() << " of " << payload.size() << " bytes";
    EXPECT_EQ(test.closeError, client.closeError);
    EXPECT_EQ(test.closeNotify ? 0 : 1, client.Count(TLSEVT_FAILURE)) << client.Texts(TLSEVT_WARNING_TEXT);
    if (!test.closeNotify) {
        EXPECT_TRUE(client.Has(TLSEVT_FAILURE, TLSFAIL_UNKNOWN));
        EXPECT_NE(std::string::npos, client.Texts(TLSEVT_WARNING_TEXT).find("unexpected eof"));
    }
    // No text for the close-notify alerts themselves.
    EXPECT_EQ(std::string::npos, client.Texts(TLSEVT_WARNING_TEXT).find("close notify"));
}

const EndCase kEndCases[] = {
    {"CloseNotify", true, 0},
    {"CutOff", false, WSAECONNABORTED},
};

INSTANTIATE_TEST_SUITE_P(Ends, SslLayerEndTest, testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SslLayerTest, AServerBelowTls12FailsTheHandshakeOnceWithItsAlertText)
{
    // The peer is held to TLS 1.1 and its connection function is empty, since the handshake is not
    // expected to get that far.
    TlsTestPeer peer(
        CertificateFiles::Get().trusted, [](SSL*, int) {}, TLS1_1_VERSION);
    ASSERT_NE(0u, peer.port);

    TlsClient client(CertificateFiles::Get().caFile);
    ASSERT_TRUE(client.ConnectImplicit(peer.port));
    ASSERT_TRUE(client.WaitFor(TLSEVT_FAILURE, TLSFAIL_HANDSHAKE)) << client.Texts(TLSEVT_WARNING_TEXT);
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_FALSE(peer.handshakeDone);
    EXPECT_EQ(1, client.Count(TLSEVT_FAILURE));
    // Only that there is an error matters here; which one it is stays open.
    EXPECT_NE(0, client.closeError);
    EXPECT_NE(std::string::npos, client.Texts(TLSEVT_WARNING_TEXT).find("SSL3 alert read: fatal: protocol version"))
        << client.Texts(TLSEVT_WARNING_TEXT);
    EXPECT_NE(std::string::npos, client.Texts(TLSEVT_WARNING_TEXT).find("SSL_connect: error in"))
        << client.Texts(TLSEVT_WARNING_TEXT);
    EXPECT_FALSE(client.Has(TLSEVT_INFO, TLSINFO_ESTABLISHED));
}

TEST(SslLayerTest, AChainDeeperThanTenIsAVerificationFailureAtTheDepthFirstSeen)
{
    TempFolder folder("morovanta-tls-chain");
    std::vector<testcerts::Issued> chain;
    chain.push_back(testcerts::Issue({.subject = {{"CN", "Deep root"}}, .authority = true}));
    // Each certificate is signed by the one before it. Issue has finished with the pointer to the
    // last element before push_back can move the elements. Afterwards index 0 is the root, 1 to 11
    // are the intermediates and 12 is the server's certificate.
    for (int level = 1; level <= 11; ++level) {
        chain.push_back(testcerts::Issue(
            {.subject = {{"CN", "Intermediate " + std::to_string(level)}}, .authority = true}, &chain.back()));
    }
    chain.push_back(
        testcerts::Issue({.subject = {{"CN", "localhost"}}, .subjectAltName = "IP:127.0.0.1"}, &chain.back()));
    const std::string caFile = folder.Sub("cacert.pem");
    // The client trusts the root alone, so it has to build the chain through all eleven
    // intermediates that the server sends.
    ASSERT_TRUE(testcerts::WritePem(caFile, chain.front().certificate.get()));
    // The server's file: its certificate, then the intermediates from the bottom up, then its key.
    std::string serverFile;
    // The index is lowered right after the comparison, so the body runs from 12 down to 1 and
    // leaves out the root. Only the part for index 12 is given a key, the one belonging to the
    // server's certificate.
    for (std::size_t index = chain.size(); index-- > 1;) {
        const std::string part = folder.Sub("part" + std::to_string(index) + ".pem");
        ASSERT_TRUE(testcerts::WritePem(part, chain[index].certificate.get(),
                                        index + 1 == chain.size() ? chain.back().key.get() : nullptr));
        std::string text;
        ASSERT_TRUE(ReadWholeFile(part, text));
        serverFile += text;
    }
    ASSERT_TRUE(WriteWholeFile(folder.Sub("server.pem"), serverFile));

    TlsTestPeer peer(folder.Sub("server.pem"), [](SSL* connection, int socket) {
        SSL_write(connection, "hello", 5);
        TlsTestPeer::AwaitClientEnd(connection, socket);
    });
    ASSERT_NE(0u, peer.port);
    TlsClient client(caFile);
    ASSERT_TRUE(client.ConnectImplicit(peer.port));
    ASSERT_TRUE(client.WaitFor(TLSEVT_VERIFY_CERT, X509_V_ERR_CERT_CHAIN_TOO_LONG))
        << client.Texts(TLSEVT_WARNING_TEXT);
    CCertificateInfo info;
    ASSERT_TRUE(client.layer.GetPeerCertificate(info));
    EXPECT_EQ(X509_V_ERR_CERT_CHAIN_TOO_LONG, info.m_nVerificationError);
    // The server's certificate has depth 0 and the intermediates 1 to 11, so 12 is the position of
    // the root.
    EXPECT_EQ(12, info.m_nVerificationDepth);
    // A chain that is too long is put to the owner like the other verification failures, and
    // accepting it lets the data through.
    client.layer.AnswerVerifyRequest(info.m_nTicket, TLSEVT_VERIFY_CERT, true);
    ASSERT_TRUE(PumpUntil([&] { return client.received == "hello"; }));
}

TEST(SslLayerTest, AnOwnerThatStopsReadingHoldsTheStreamBackAndGetsEveryByteWhenItResumes)
{
    // More than the socket buffers on both sides can hold.
    const std::string payload = Sample(16 << 20, 5);
    // Set in the peer's connection function and read by the test while the peer may still be
    // writing, hence atomic.
    std::atomic<bool> allWritten{false};
    TlsTestPeer peer(CertificateFiles::Get().trusted, [&](SSL* connection, int socket) {
        // Becomes true only after SSL_write has returned with the full length, so it stays false
        // as long as the peer is stuck in the middle of the payload.
        allWritten =
            SSL_write(connection, payload.data(), static_cast<int>(payload.size())) == static_cast<int>(payload.size());
        SSL_shutdown(connection);
        TlsTestPeer::AwaitClientEnd(connection, socket);
    });
    ASSERT_NE(0u, peer.port);

    TlsClient client(CertificateFiles::Get().caFile);
    // Set before the connect, so that not even the first bytes are read by OnReceive.
    client.readPaused = true;
    ASSERT_TRUE(client.ConnectImplicit(peer.port));
    ASSERT_TRUE(client.WaitFor(TLSEVT_INFO, TLSINFO_ESTABLISHED));
    // Gives the peer time to fill the buffers on the way, so that a layer that reads without limit
    // would be noticed.
    PumpFor(std::chrono::milliseconds(300));
    // The layer read no more than its buffers hold, so the server is still held up.
    EXPECT_FALSE(allWritten);
    EXPECT_FALSE(client.closed);

    client.readPaused = false;
    // Called by hand because data already waiting in the layer need not bring another
    // notification. Once this has made room, the rest comes in through OnReceive.
    client.ReadAll();
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }, std::chrono::seconds(60))) << client.received.size();
    EXPECT_EQ(0, client.closeError);
    EXPECT_EQ(payload.size(), client.received.size());
    EXPECT_TRUE(payload == client.received);
}

} // namespace
