/*
 * Runs data connections against a small TCP peer on the loopback address and checks what arrives,
 * what is written and how the transfer ends. A test configures a CTransferSocket on the protocol
 * thread through RunOnThread, then waits on the test thread until the journal holds the expected
 * end. SetActive marks the control side as ready, and only then may data be read and an end
 * reported. Journal and status records pile up within a test, so loops count from the number of
 * ends they found.
 */
#include "DataLinkHarness.h"

#include <zlib.h>

#include <chrono>

#include "TempFolder.h"
#include "PeerServer.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"

using namespace datalink;
using namespace std::chrono_literals;

namespace {

// Builds count lines in the style of ls -l with CRLF ends. Entry i has size 100 + i and the prefix
// with i as its name, so UnixListing(3) gives file0 to file2 with sizes 100 to 102.
std::string UnixListing(int count, const std::string& prefix = "file")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "-rw-r--r--   1 user     group        " + std::to_string(100 + i) + " Jan 01  2020 " + prefix +
                std::to_string(i) + "\r\n";
    return text;
}

// compressBound gives the largest size the result can have; compress2 then puts the real size into
// length, and the string is cut to it.
std::string Compress(const std::string& text)
{
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::string out(length, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), 6),
              Z_OK);
    out.resize(length);
    return out;
}

// Unpacks what a MODE Z upload sent. If the data stops early, inflate can make no more progress
// and returns something other than Z_OK, so the loop ends and the check for Z_STREAM_END fails.
std::string Inflate(const std::string& data)
{
    // The zeroed fields matter: null allocator pointers make zlib use its own, and inflateInit
    // reads them.
    z_stream stream{};
    inflateInit(&stream);
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    char block[16384];
    int result;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the room left over, so the difference is what this round produced. 100000
        // bytes take seven rounds, the last with 1696 bytes.
        out.append(block, sizeof block - stream.avail_out);
    } while (result == Z_OK);
    inflateEnd(&stream);
    EXPECT_EQ(result, Z_STREAM_END) << "the upload must be one complete deflate stream";
    return out;
}

// Each run of 2048 bytes holds every byte value eight times, so zero, CR and LF all occur and a
// binary transfer that altered line ends would show.
std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7919) >> 3);
    return data;
}

using TransferSocketTest = DataLinkTest;

} // namespace

// The server connects and sends the whole listing, and even closes, before the control
// side is ready: nothing is read until SetActive, which replays receive and close; the
// end comes once.
TEST_F(TransferSocketTest, ListingThatArrivesBeforeSetActiveIsReadOnceActive)
{
    Peer peer;
    const int port = peer.Listen();
    ASSERT_NE(port, 0);
    peer.Serve(UnixListing(3));
    // The socket is handled only on the protocol thread. An ASSERT that fails in such a lambda
    // leaves the lambda, not the test.
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_LIST);
        ASSERT_TRUE(data.Create(false));
        data.Connect("127.0.0.1", static_cast<unsigned>(port));
    });
    // After this the peer has sent its listing and closed; the pump that follows gives an end
    // reported too early the time to show up.
    peer.Join();
    testsupport::PumpFor(300ms);
    EXPECT_TRUE(journal_->Ends().empty()) << "no end before the control side is ready";

    RunOnThread([](DataConnection& c) { c.Data()->SetActive(); });
    ASSERT_TRUE(WaitForEnds(1));
    // Leaves time for a second end, which both the replayed close and the socket's own could
    // cause.
    testsupport::PumpFor(200ms);
    const auto ends = journal_->Ends();
    ASSERT_EQ(ends.size(), 1u) << "the end is reported exactly once";
    EXPECT_EQ(ends[0].mode, OPMODE_LIST);
    EXPECT_EQ(ends[0].names, (std::vector<std::string>{"file0", "file1", "file2"}));
    ASSERT_FALSE(owner_.statuses.empty());
    // Progress counts the bytes of the listing text. No transfer size was set, so the percentage
    // is -1, and a listing has neither the upload nor the download direction.
    EXPECT_EQ(owner_.statuses.back().m_nBytesDone, static_cast<std::int64_t>(UnixListing(3).size()));
    EXPECT_EQ(owner_.statuses.back().m_nPercent, -1);
    EXPECT_EQ(owner_.statuses.back().m_nDirection, 0);
}

// A listing of 10,000 entries sent at once and closed: the close arrives while most of
// it is unread, and every entry still arrives, in clear and through MODE Z.
TEST_F(TransferSocketTest, LargeListingIsReadToItsEndInClearAndCompressed)
{
    const std::string text = UnixListing(10000);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "MODE Z" : "clear");
        // The second round starts with the first round's end already in the journal.
        const size_t before = journal_->Ends().size();
        Peer peer;
        const int port = peer.Listen();
        peer.Serve(compressed ? Compress(text) : text);
        RunOnThread([&](DataConnection& c) {
            CTransferSocket& data = c.NewData(OPMODE_LIST);
            if (compressed) {
                ASSERT_TRUE(data.InitZlib(6));
            }
            ASSERT_TRUE(data.Create(false));
            data.SetActive();
            data.Connect("127.0.0.1", static_cast<unsigned>(port));
        });
        ASSERT_TRUE(WaitForEnds(before + 1));
        const EndRecord end = journal_->Ends().back();
        EXPECT_EQ(end.mode, OPMODE_LIST);
        // Fatal, because front() and back() below need a list that is not empty.
        ASSERT_EQ(end.names.size(), 10000u);
        EXPECT_EQ(end.names.front(), "file0");
        EXPECT_EQ(end.names.back(), "file9999");
    }
}

TEST_F(TransferSocketTest, CorruptCompressedListingEndsWithError)
{
    Peer peer;
    const int port = peer.Listen();
    // Fails at the very start: a zlib stream has 8 in the low four bits of its first byte, and 't'
    // is 0x74, which gives 4.
    peer.Serve("this is not a deflate stream at all");
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_LIST);
        ASSERT_TRUE(data.InitZlib(6));
        ASSERT_TRUE(data.Create(false));
        data.SetActive();
        data.Connect("127.0.0.1", static_cast<unsigned>(port));
    });
    ASSERT_TRUE(WaitForEnds(1));
    // More bytes and the close may follow the error; they must not add a second end.
    testsupport::PumpFor(100ms);
    ASSERT_EQ(journal_->Ends().size(), 1u);
    EXPECT_EQ(journal_->Ends()[0].mode, OPMODE_LIST | OPMODE_TRANSFER_ERROR);
}

TEST_F(TransferSocketTest, PassiveConnectThatFailsShowsTheReason)
{
    // A port bound but not listening refuses the connect, and no other program on the
    // machine can start listening there while the test runs.
    Peer refusing;
    const int port = refusing.BindWithoutListening();
    ASSERT_NE(port, 0);
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_LIST);
        ASSERT_TRUE(data.Create(false));
        data.SetActive();
        // The result is not checked, since a connect that is still under way also returns false.
        // The failure arrives later as an event.
        data.Connect("127.0.0.1", static_cast<unsigned>(port));
    });
    ASSERT_TRUE(WaitForEnds(1));
    EXPECT_EQ(journal_->Ends()[0].mode, OPMODE_LIST | OPMODE_TRANSFER_ERROR);
    // Only the fixed start of the message is compared, as the reason after it depends on the
    // system. The line may reach the owner after the end is in the journal, hence the pump.
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return owner_.HasLogLine("Transfer channel can't be opened. Reason: "); }));
}

// Active mode takes only the connection of the expected peer; anyone else is closed
// and the wait goes on.
TEST_F(TransferSocketTest, ActiveListenerTakesOnlyTheExpectedPeer)
{
    struct Case {
        const char* expected;
        bool accepted;
    };
    for (const Case& test : {Case{"127.0.0.1", true}, Case{"192.0.2.1", false}}) {
        SCOPED_TRACE(test.expected);
        const size_t before = journal_->Ends().size();
        int port = 0;
        RunOnThread([&](DataConnection& c) {
            CTransferSocket& data = c.NewData(OPMODE_LIST);
            data.m_bListening = true;
            data.SetExpectedPeer(test.expected);
            ASSERT_TRUE(data.Create(false, "127.0.0.1"));
            ASSERT_TRUE(data.Listen(5));
            std::string address;
            unsigned local = 0;
            // No port was asked for, so the one the system chose has to be read back for the peer
            // to connect to.
            ASSERT_TRUE(data.GetSockName(address, local));
            EXPECT_EQ(address, "127.0.0.1");
            port = static_cast<int>(local);
            data.SetActive();
        });
        if (test.accepted) {
            Peer peer;
            // The roles are reversed here: the peer does not listen but is given the port of the
            // waiting data connection.
            peer.Serve(UnixListing(2), false, port);
            peer.Join();
            ASSERT_TRUE(WaitForEnds(before + 1));
            EXPECT_EQ(journal_->Ends().back().mode, OPMODE_LIST);
            EXPECT_EQ(journal_->Ends().back().names.size(), 2u);
        } else {
            EXPECT_TRUE(Peer::ConnectAndSeeClosed(port)) << "a stranger is turned away";
            // Time for a wrongly reported end to appear before the count is compared with the old
            // one.
            testsupport::PumpFor(200ms);
            EXPECT_EQ(journal_->Ends().size(), before) << "the wait for the server goes on";
            RunOnThread([](DataConnection& c) { EXPECT_TRUE(c.Data()->m_bListening); });
        }
    }
}

// No data for the timeout length: "Timeout detected!" and one end with the timeout bit,
// also when a socket error follows.
TEST_F(TransferSocketTest, DataConnectionThatNeverOpensTimesOut)
{
    journal_->timeoutSeconds = 1;
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_LIST);
        data.m_bListening = true;
        ASSERT_TRUE(data.Create(false, "127.0.0.1"));
        ASSERT_TRUE(data.Listen(5));
        data.SetActive();
    });
    ASSERT_TRUE(WaitForEnds(1));
    // Plays a socket event that comes after the timeout; the transfer has already ended, so the
    // journal must still hold one end.
    RunOnThread([](DataConnection& c) { c.Data()->OnReceive(0); });
    testsupport::PumpFor(100ms);
    ASSERT_EQ(journal_->Ends().size(), 1u);
    EXPECT_EQ(journal_->Ends()[0].mode, OPMODE_LIST | OPMODE_TRANSFER_TIMEOUT);
    EXPECT_TRUE(owner_.HasLogLine("Timeout detected!"));
}

// Downloads arrive byte for byte, in clear and through MODE Z, with their progress.
TEST_F(TransferSocketTest, DownloadWritesTheFileExactly)
{
    testsupport::TempFolder folder;
    const std::string content = Pattern(300000);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "MODE Z" : "clear");
        const size_t before = journal_->Ends().size();
        const std::string target = folder.Sub(compressed ? "z.bin" : "plain.bin");
        Peer peer;
        const int port = peer.Listen();
        peer.Serve(compressed ? Compress(content) : content);
        RunOnThread([&](DataConnection& c) {
            CTransferSocket& data = c.NewData(OPMODE_TRANSFER | OPMODE_DOWNLOAD);
            if (compressed) {
                ASSERT_TRUE(data.InitZlib(6));
            }
            ASSERT_TRUE(c.File().Open(target, CLocalFile::Mode::Truncate));
            data.m_pFile = &c.File();
            // Size and remainder are those of the unpacked file, also for MODE Z, so progress is
            // measured in file bytes.
            data.m_TransferData.m_nTransferSize = static_cast<std::int64_t>(content.size());
            data.m_TransferData.m_nTransferLeft = static_cast<std::int64_t>(content.size());
            ASSERT_TRUE(data.Create(false));
            data.SetActive();
            data.Connect("127.0.0.1", static_cast<unsigned>(port));
        });
        ASSERT_TRUE(WaitForEnds(before + 1));
        EXPECT_EQ(journal_->Ends().back().mode, OPMODE_TRANSFER | OPMODE_DOWNLOAD);
        std::string written;
        ASSERT_TRUE(testsupport::ReadWholeFile(target, written));
        EXPECT_TRUE(written == content) << "sizes " << written.size() << " and " << content.size();
        // The remainder reaches exactly 0 in both modes, which would not hold if compressed bytes
        // were subtracted.
        RunOnThread([](DataConnection& c) { EXPECT_EQ(c.Data()->m_TransferData.m_nTransferLeft, 0); });
    }
    ASSERT_FALSE(owner_.statuses.empty());
    // Covers the status records of both rounds.
    for (const CTransferStatus& status : owner_.statuses) {
        EXPECT_EQ(status.m_nDirection, OPMODE_DOWNLOAD);
        EXPECT_GE(status.m_nPercent, 0);
        EXPECT_LE(status.m_nPercent, 100);
    }
    EXPECT_GT(owner_.activity[0], 0) << "receive activity is reported";
}

// Uploads: what reaches the server, for plain, ASCII and MODE Z uploads and an empty file.
TEST_F(TransferSocketTest, UploadSendsWhatTheModeAsks)
{
    struct Case {
        const char* name;
        std::string file;
        bool ascii;
        bool compressed;
        std::string wire; // after inflating, for MODE Z
    };
    const std::string big = Pattern(100000);
    std::string bigLines;
    std::string bigLinesCrLf;
    // The file has 208890 bytes and becomes 228890 on the wire, one CR more for each of the 20000
    // lines. That is too much for one small buffer, so line ends are also converted where blocks
    // meet.
    for (int i = 0; i < 20000; ++i) {
        bigLines += "line " + std::to_string(i) + "\n";
        bigLinesCrLf += "line " + std::to_string(i) + "\r\n";
    }
    // In ASCII mode a lone LF becomes CRLF, an existing CRLF gets no second CR, and a last line
    // without a line end stays without one.
    const Case cases[] = {
        {"binary", big, false, false, big},
        {"empty", "", false, false, ""},
        {"ascii line feeds", "a\nb\n\nc", true, false, "a\r\nb\r\n\r\nc"},
        {"ascii already crlf", "a\r\nb\r\n", true, false, "a\r\nb\r\n"},
        {"ascii across blocks", bigLines, true, false, bigLinesCrLf},
        {"mode z", big, false, true, big},
        {"mode z empty", "", false, true, ""},
    };
    testsupport::TempFolder folder;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const size_t before = journal_->Ends().size();
        const std::string source = folder.Sub(std::string(test.name) + ".src");
        ASSERT_TRUE(testsupport::WriteWholeFile(source, test.file));
        Peer peer;
        const int port = peer.Listen();
        // The peer sends nothing and collects what it reads until the upload closes the
        // connection.
        peer.Serve("", true);
        RunOnThread([&](DataConnection& c) {
            CTransferSocket& data = c.NewData(OPMODE_TRANSFER | OPMODE_UPLOAD);
            if (test.compressed) {
                ASSERT_TRUE(data.InitZlib(6));
            }
            ASSERT_TRUE(c.File().Open(source, CLocalFile::Mode::Read));
            data.m_pFile = &c.File();
            data.m_TransferData.m_bAscii = test.ascii;
            data.m_TransferData.m_nTransferSize = static_cast<std::int64_t>(test.file.size());
            data.m_TransferData.m_nTransferLeft = static_cast<std::int64_t>(test.file.size());
            ASSERT_TRUE(data.Create(false));
            data.SetActive();
            data.Connect("127.0.0.1", static_cast<unsigned>(port));
        });
        ASSERT_TRUE(WaitForEnds(before + 1));
        // The upload's end is known on the client side first; Received is complete only when the
        // peer's thread is done.
        peer.Join();
        EXPECT_EQ(journal_->Ends().back().mode, OPMODE_TRANSFER | OPMODE_UPLOAD);
        // An empty MODE Z upload must still be a complete stream, so its raw bytes are not empty
        // and have to be inflated as well.
        const std::string received = test.compressed ? Inflate(peer.Received()) : peer.Received();
        EXPECT_TRUE(received == test.wire) << "sizes " << received.size() << " and " << test.wire.size();
    }
    // Measured against the file's size, the 228890 bytes of the long ASCII case would come to 109
    // percent without a limit.
    for (const CTransferStatus& status : owner_.statuses)
        EXPECT_LE(status.m_nPercent, 100) << "ASCII uploads send more bytes than the file has";
}

TEST_F(TransferSocketTest, PortRangeThatCannotBeUsedRefusesTheSocket)
{
    // The low end lies above the high end, so the range holds no port, and Create has to fail
    // instead of taking a port outside it.
    CSettingsStore::SetValue(OPTION_LIMITPORTRANGE, 1);
    CSettingsStore::SetValue(OPTION_PORTRANGELOW, 40001);
    CSettingsStore::SetValue(OPTION_PORTRANGEHIGH, 40000);
    RunOnThread([&](DataConnection& c) { EXPECT_FALSE(c.NewData(OPMODE_LIST).Create(false)); });
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return owner_.HasLogLine("Could not create socket in the specified port range."); }));

    // A range of a single port is usable: the socket takes exactly that port. On a busy
    // machine another program may take the free port first: then another one is tried.
    bool created = false;
    for (int attempt = 0; attempt < 5 && !created; ++attempt) {
        // FreePort only names a port that is free now; it is not held until Create binds it.
        const unsigned single = static_cast<unsigned>(testsupport::FreePort(testsupport::Loopback::V4));
        CSettingsStore::SetValue(OPTION_PORTRANGELOW, static_cast<int>(single));
        CSettingsStore::SetValue(OPTION_PORTRANGEHIGH, static_cast<int>(single));
        RunOnThread([&](DataConnection& c) {
            CTransferSocket& data = c.NewData(OPMODE_LIST);
            // Leaves created false, which makes the loop try another port.
            if (!data.Create(false, "127.0.0.1"))
                return;
            created = true;
            std::string address;
            unsigned port = 0;
            ASSERT_TRUE(data.GetSockName(address, port));
            EXPECT_EQ(port, single);
        });
    }
    EXPECT_TRUE(created);

    // A usable range gives a port inside it.
    CSettingsStore::SetValue(OPTION_PORTRANGELOW, 41000);
    CSettingsStore::SetValue(OPTION_PORTRANGEHIGH, 41100);
    RunOnThread([&](DataConnection& c) {
        CTransferSocket& data = c.NewData(OPMODE_LIST);
        ASSERT_TRUE(data.Create(false, "127.0.0.1"));
        std::string address;
        unsigned port = 0;
        ASSERT_TRUE(data.GetSockName(address, port));
        EXPECT_GE(port, 41000u);
        EXPECT_LE(port, 41100u);
    });
    // Lifts the limit for the tests that follow in this process. Failed assertions above leave
    // only their lambda, so this line is still reached.
    CSettingsStore::SetValue(OPTION_LIMITPORTRANGE, 0);
}
