// Data connections with TLS: the control connection's TLS layer is connected to one test
// server, the data connection to another, so each side's certificate can be chosen.
#include "DataLinkHarness.h"

#include "TempFolder.h"
#include "TestCertificates.h"
#include "TlsTestPeer.h"
#include "PeerServer.h"
#include "sockets/SslLayer.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <mutex>

using namespace datalink;

namespace {

// Repeatable test content, so a transfer can be compared byte for byte. Byte 1 is 7919 >> 3 = 989,
// cut to 221; byte 2 is 15838 >> 3 = 1979, cut to 187. The sequence starts over after 2048 bytes.
std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7919) >> 3);
    return data;
}

// A CA, two certificates it signs for 127.0.0.1 and two self-signed ones, as files.
struct Certificates {
    // The members' initialisers have already made the folder and the paths when this body runs, so
    // it only has to fill the files.
    Certificates()
    {
        const testcerts::Issued authority = testcerts::Issue({.subject = {{"CN", "Data test CA"}}, .authority = true});
        testcerts::WritePem(caFile, authority.certificate.get());
        // Without an issuer the certificate signs itself, so it can't be verified against caFile.
        // Certificate and key go into one file because a test server is given a single path.
        const auto leaf = [&](const std::string& path, bool signedByCa) {
            const testcerts::Issued issued =
                testcerts::Issue({.subject = {{"CN", "localhost"}}, .subjectAltName = "IP:127.0.0.1"},
                                 signedByCa ? &authority : nullptr);
            testcerts::WritePem(path, issued.certificate.get(), issued.key.get());
        };
        leaf(trusted, true);
        leaf(selfSignedA, false);
        leaf(selfSignedB, false);
    }
    // Must stay the first member: the paths below are built from it in order of declaration.
    testsupport::TempFolder folder{"morovanta-data-tls"};
    std::string caFile = folder.Sub("cacert.pem");
    std::string trusted = folder.Sub("trusted.pem");
    std::string selfSignedA = folder.Sub("self-a.pem");
    std::string selfSignedB = folder.Sub("self-b.pem");
};

class TransferSocketTlsTest : public DataLinkTest {
protected:
    // Connects the control connection's TLS layer to a server with `certificate` and
    // waits until the handshake is through (a question about the certificate may be
    // left open: the data connection only compares with it).
    void ConnectControl(const std::string& certificate)
    {
        // The handler holds the connection open until the client ends it, so the control session
        // is still there while the data connection compares certificates.
        controlPeer_ = std::make_unique<testsupport::TlsTestPeer>(certificate, [](SSL* connection, int socket) {
            testsupport::TlsTestPeer::AwaitClientEnd(connection, socket);
        });
        ASSERT_NE(0u, controlPeer_->port);
        RunOnThread([&](DataConnection& c) {
            // The socket gets only a raw pointer to the layer, while ownership moves to the
            // DataConnection at the end. The layer is therefore added and its session started
            // before Connect, and it has to outlive the socket.
            auto layer = std::make_unique<CSslLayer>();
            layer->SetCaFile(certificates_.caFile);
            controlSocket_ = std::make_unique<CAsyncSocketEx>();
            ASSERT_TRUE(controlSocket_->Create());
            ASSERT_TRUE(controlSocket_->AddLayer(layer.get()));
            ASSERT_EQ(0, layer->StartSession());
            controlSocket_->Connect("127.0.0.1", controlPeer_->port);
            c.TlsLayer() = std::move(layer);
        });
        // The data connection compares its certificate with the control connection's, which is
        // known only after this handshake.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return controlPeer_->handshakeDone.load(); }));
    }

    void TearDown() override
    {
        // The socket goes first because it still points to the layer, and both go on the protocol
        // thread where they were made.
        RunOnThread([&](DataConnection& c) {
            controlSocket_.reset();
            c.TlsLayer().reset();
        });
        DataLinkTest::TearDown();
    }

    // Runs a download of `content` from a data server with `certificate`.
    int Download(const std::string& certificate, const std::string& content, std::string& written)
    {
        // Sends the content and a close-notify, then waits for the client, so that the server does
        // not cut the connection while data is still on its way.
        testsupport::TlsTestPeer dataPeer(certificate, [&](SSL* connection, int socket) {
            SSL_write(connection, content.data(), static_cast<int>(content.size()));
            SSL_shutdown(connection);
            testsupport::TlsTestPeer::AwaitClientEnd(connection, socket);
        });
        const std::string target = certificates_.folder.Sub("download.bin");
        // The journal keeps the ends of earlier downloads in the same test, so the wait is for one
        // more than it holds now.
        const size_t before = journal_->Ends().size();
        RunOnThread([&](DataConnection& c) {
            CTransferSocket& data = c.NewData(OPMODE_TRANSFER | OPMODE_DOWNLOAD);
            ASSERT_TRUE(c.File().Open(target, CLocalFile::Mode::Truncate));
            data.m_pFile = &c.File();
            data.m_TransferData.m_nTransferSize = static_cast<std::int64_t>(content.size());
            data.m_TransferData.m_nTransferLeft = static_cast<std::int64_t>(content.size());
            // True asks for a data connection with TLS; the tests without TLS pass false.
            ASSERT_TRUE(data.Create(true));
            data.SetActive();
            data.Connect("127.0.0.1", dataPeer.port);
        });
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning int does not allow.
        EXPECT_TRUE(WaitForEnds(before + 1));
        testsupport::ReadWholeFile(target, written);
        return journal_->Ends().empty() ? -1 : journal_->Ends().back().mode;
    }

    Certificates certificates_;
    std::unique_ptr<testsupport::TlsTestPeer> controlPeer_;
    std::unique_ptr<CAsyncSocketEx> controlSocket_; // lives on the protocol thread
};

// The certificates are named by pointers to members because their paths exist only in the
// fixture's own Certificates object.
struct DownloadCase {
    const char* name;
    std::string Certificates::*control;
    std::string Certificates::*data;
    bool succeeds;
};

TEST_F(TransferSocketTlsTest, ADataCertificateIsTakenWhenItVerifiesOrIsTheControlConnectionsOwn)
{
    // The second and third case differ only in the data certificate: both are self-signed, but
    // only the one that equals the control connection's is accepted.
    const DownloadCase cases[] = {
        {"verified", &Certificates::trusted, &Certificates::trusted, true},
        {"the control connection's own unverified certificate", &Certificates::selfSignedA, &Certificates::selfSignedA,
         true},
        {"another unverified certificate", &Certificates::selfSignedA, &Certificates::selfSignedB, false},
    };
    const std::string content = Pattern(200000);
    for (const DownloadCase& test : cases) {
        SCOPED_TRACE(test.name);
        ConnectControl(certificates_.*test.control);
        std::string written;
        const int mode = Download(certificates_.*test.data, content, written);
        if (test.succeeds) {
            EXPECT_EQ(OPMODE_TRANSFER | OPMODE_DOWNLOAD, mode);
            EXPECT_TRUE(written == content) << "sizes " << written.size() << " and " << content.size();
            EXPECT_TRUE(owner_.HasLogLine("SSL connection established"));
        } else {
            EXPECT_EQ(OPMODE_TRANSFER | OPMODE_DOWNLOAD | OPMODE_TRANSFER_ERROR, mode);
            // The server sends its content in this case too; none of it may reach the file.
            EXPECT_TRUE(written.empty());
        }
        // The next case needs a control connection with another certificate. The client side is
        // closed before the server object goes, since the server's handler waits for that end.
        RunOnThread([&](DataConnection& c) {
            controlSocket_.reset();
            c.TlsLayer().reset();
        });
        controlPeer_.reset();
    }
}

TEST_F(TransferSocketTlsTest, AnUploadEndsWithTheCloseNotifyAfterItsLastByte)
{
    ConnectControl(certificates_.trusted);
    const std::string content = Pattern(300000);
    const std::string source = certificates_.folder.Sub("upload.bin");
    ASSERT_TRUE(testsupport::WriteWholeFile(source, content));
    // Guards received and cleanEnd, which the server's thread writes. These variables are declared
    // before dataPeer so that they outlive the handler that refers to them.
    std::mutex lock;
    std::string received;
    bool cleanEnd = false;
    std::atomic<bool> finished{false};
    testsupport::TlsTestPeer dataPeer(certificates_.trusted, [&](SSL* connection, int) {
        char buffer[16384];
        std::string got;
        int read = 0;
        while ((read = SSL_read(connection, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(read));
        std::lock_guard guard(lock);
        received = std::move(got);
        // SSL_ERROR_ZERO_RETURN means the peer closed with a close-notify; a connection that was
        // merely dropped gives another error.
        cleanEnd = SSL_get_error(connection, read) == SSL_ERROR_ZERO_RETURN;
        // Set last and under the lock, so a test that sees it and then takes the lock finds both
        // results complete.
        finished = true;
    });
    const size_t before = journal_->Ends().size();
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_TRANSFER | OPMODE_UPLOAD);
        ASSERT_TRUE(c.File().Open(source, CLocalFile::Mode::Read));
        data.m_pFile = &c.File();
        data.m_TransferData.m_nTransferSize = static_cast<std::int64_t>(content.size());
        data.m_TransferData.m_nTransferLeft = static_cast<std::int64_t>(content.size());
        ASSERT_TRUE(data.Create(true));
        data.SetActive();
        data.Connect("127.0.0.1", dataPeer.port);
    });
    ASSERT_TRUE(WaitForEnds(before + 1));
    EXPECT_EQ(OPMODE_TRANSFER | OPMODE_UPLOAD, journal_->Ends().back().mode);
    // The client's end says nothing about how far the server has read, so its thread is waited for
    // separately.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return finished.load(); }));
    std::lock_guard guard(lock);
    EXPECT_TRUE(cleanEnd) << "the server saw the end of the stream without a close-notify";
    EXPECT_TRUE(received == content) << "sizes " << received.size() << " and " << content.size();
}

} // namespace
