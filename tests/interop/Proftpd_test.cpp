// ProFTPD is up and offers what the engine tests use it for: MLSD, UTF8, REST, MODE Z, TLS.
#include "PeerAccount.h"
#include "ProftpdServer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace testsupport;

namespace {

// One server setup together with the curl side that fits it: the URL scheme and the extra options
// needed to reach such a server.
struct ProftpdCase {
    const char* name;
    ProftpdServer::Options options;
    const char* scheme;
    std::vector<std::string> curlOptions;
};

// googletest finds this by argument type and prints the case by name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const ProftpdCase& test, std::ostream* out) { *out << test.name; }

class ProftpdSmoke : public testing::TestWithParam<ProftpdCase> {
protected:
    CommandResult Curl(const ProftpdServer& server, const std::vector<std::string>& arguments) const
    {
        // --globoff keeps curl from reading the brackets of an IPv6 address in the URL as a
        // pattern.
        std::vector<std::string> command{"/usr/bin/curl",
                                         "--silent",
                                         "--show-error",
                                         "--max-time",
                                         "20",
                                         "--globoff",
                                         "--user",
                                         server.user() + ":" + server.password()};
        command.insert(command.end(), GetParam().curlOptions.begin(), GetParam().curlOptions.end());
        // The server's own certificate is given as the authority to check against; curl would
        // otherwise refuse it as coming from an unknown issuer.
        if (GetParam().options.tls != Tls::None) {
            command.insert(command.end(), {"--cacert", server.certificate()});
        }
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunAndCapture(command);
    }
    std::string Base(const ProftpdServer& server) const
    {
        return std::string(GetParam().scheme) + "://" + server.hostForUrl() + ":" + std::to_string(server.port()) + "/";
    }
};

// Unpacks in a single call, so the result must fit the 1 MiB buffer; the test's file has 80,890
// bytes. A broken stream gives shorter or different text, which the caller's comparison catches.
std::string Inflate(const std::string& compressed)
{
    z_stream stream{};
    inflateInit(&stream);
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    inflate(&stream, Z_FINISH);
    // total_out is the number of bytes really written; the rest of the buffer is only filling and
    // is cut off.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

TEST_P(ProftpdSmoke, ListsWithMlsdResumesAndCompresses)
{
    ProftpdServer server(GetParam().options);
    MOROVANTA_START_PEER(server);
    std::string content;
    for (int i = 0; i < 2000; ++i) {
        content += "line " + std::to_string(i) + " of a file that compresses well\n";
    }
    // The name holds the two UTF-8 bytes C3 A4, which the URLs below spell as %C3%A4, so a server
    // that recoded names would not find the file.
    ASSERT_TRUE(server.PutFile("dir/h\xc3\xa4user.txt", content));
    const std::string base = Base(server);

    // curl sends MLSD in place of LIST here; the slash at the end of the URL makes it treat the
    // path as a folder.
    const CommandResult mlsd = Curl(server, {"--request", "MLSD", base + "dir/"});
    ASSERT_TRUE(mlsd.ok()) << mlsd.output;
    EXPECT_NE(std::string::npos, mlsd.output.find("type=file;")) << mlsd.output;
    EXPECT_NE(std::string::npos, mlsd.output.find("size=" + std::to_string(content.size()) + ";")) << mlsd.output;
    EXPECT_NE(std::string::npos, mlsd.output.find(" h\xc3\xa4user.txt")) << mlsd.output;

    // A resumed download: REST with the size of the part already here.
    const std::string partial = server.folder() + "/partial";
    // curl takes the offset from the size of the output file: 1,000 bytes are there, so it asks
    // for the other 79,890 and appends them. If the server began at zero, the result would be too
    // long.
    ASSERT_TRUE(WriteWholeFile(partial, content.substr(0, 1000)));
    const CommandResult resumed =
        Curl(server, {"--continue-at", "-", "--output", partial, base + "dir/h%C3%A4user.txt"});
    ASSERT_TRUE(resumed.ok()) << resumed.output;
    std::string whole;
    ASSERT_TRUE(ReadWholeFile(partial, whole));
    EXPECT_EQ(content, whole);

    // MODE Z: what arrives is a zlib stream of the file.
    const CommandResult compressed =
        Curl(server, {"--ignore-content-length", "--quote", "MODE Z", base + "dir/h%C3%A4user.txt"});
    // The stream is shorter than the size the server reports for the file. Without
    // --ignore-content-length curl would call the transfer incomplete.
    ASSERT_TRUE(compressed.ok()) << compressed.output;
    // A quarter of the file is 20,222 bytes. Plain data would exceed that, so this shows that MODE
    // Z took effect.
    EXPECT_LT(compressed.output.size(), content.size() / 4);
    EXPECT_EQ(content, Inflate(compressed.output));

    const std::string source = server.folder() + "/upload-source";
    ASSERT_TRUE(WriteWholeFile(source, content));
    // This curl run opens a connection of its own, so the MODE Z of the previous one does not
    // apply to the upload.
    const CommandResult put = Curl(server, {"--upload-file", source, base + "dir/up.txt"});
    ASSERT_TRUE(put.ok()) << put.output;
    std::string stored;
    ASSERT_TRUE(server.ReadFile("dir/up.txt", stored));
    EXPECT_EQ(content, stored);
}

// --ssl-reqd makes curl fail where it might otherwise go on in clear text, so the explicit case
// can't pass unencrypted. "--ftp-port -" has the server connect back to the address curl already
// uses for the control connection.
const ProftpdCase kCases[] = {
    {"Plain", {}, "ftp", {}},
    {"ExplicitTls", {.tls = Tls::Explicit}, "ftp", {"--ssl-reqd"}},
    {"ImplicitTls", {.tls = Tls::Implicit}, "ftps", {}},
    {"Ipv6", {.family = Loopback::V6}, "ftp", {}},
    {"Active", {}, "ftp", {"--ftp-port", "-"}},
};

// The case name becomes the end of the test name, so it may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Configurations, ProftpdSmoke, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProftpdServerTest, AnnouncesItsFeatures)
{
    ProftpdServer server;
    MOROVANTA_START_PEER(server);
    // With -v curl writes the server's replies to its error output, which RunAndCapture collects
    // along with the listing; the feature lines are found there.
    const CommandResult feat =
        RunAndCapture({"/usr/bin/curl", "-sS", "-v", "--user", server.user() + ":" + server.password(), "--quote",
                       "FEAT", "--list-only", server.Url("ftp")});
    ASSERT_TRUE(feat.ok()) << feat.output;
    for (const char* feature : {" MLST", " UTF8", " REST STREAM", " MODE Z", " SIZE", " MDTM"}) {
        EXPECT_NE(std::string::npos, feat.output.find(feature)) << feature << "\n" << feat.output;
    }
    const CommandResult wrong =
        RunAndCapture({"/usr/bin/curl", "-sS", "--user", server.user() + ":wrong", server.Url("ftp")});
    EXPECT_EQ(67, wrong.status) << wrong.output; // login refused
    std::cout << "proftpd started in " << server.startMilliseconds() << " ms\n";
}

TEST(ProftpdServerTest, ReportsAConfigurationItRefuses)
{
    ProftpdServer server({.extraConfig = {"NoSuchDirective on"}});
    EXPECT_FALSE(server.Start());
    EXPECT_NE(std::string::npos, server.Why().find("NoSuchDirective")) << server.Why();
}

} // namespace

namespace {

// With ident lookups on, the server asks port 113 of the client's address about the control
// connection before it greets: a real asker for the engine's ident server.
TEST(ProftpdServerTest, AsksTheClientsIdentPort)
{
    if (!RunningAsRoot()) {
        MOROVANTA_SKIP_PEER("listening on port 113 needs root");
    }
    // Close-on-exec keeps the server and curl, both started later, from inheriting the listener
    // and holding port 113 after this test has closed it.
    const int ident = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(ident, 0);
    const int yes = 1;
    // Lets bind succeed although connections of an earlier listener still linger in TIME_WAIT.
    setsockopt(ident, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(113);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Another test may hold the port for a while (ident tests of the engine).
    bool bound = false;
    // 1,200 tries 50 ms apart make a wait of about a minute.
    for (int attempt = 0; attempt < 1200 && !bound; ++attempt) {
        bound = bind(ident, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (!bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Listening has to begin before the server starts. The answering thread comes later, so a
    // lookup made during the start waits in the queue.
    if (!bound || listen(ident, 4) != 0) {
        close(ident);
        GTEST_SKIP() << "port 113 of 127.0.0.1 stayed taken";
    }
    ProftpdServer server({.identLookups = true});
    MOROVANTA_START_PEER(server);
    // Every lookup is answered (the fixture's readiness check makes one too) until curl is done.
    std::vector<std::string> queries;
    // The flag is shared by two threads and hence atomic. The list of queries needs no lock,
    // because the main thread reads it only after the join.
    std::atomic<bool> done{false};
    std::thread answerer([&] {
        pollfd wait{ident, POLLIN, 0};
        while (!done) {
            // The 20 ms limit lets the loop look at the flag again when no lookup comes; a
            // blocking accept could keep the join waiting for ever.
            if (poll(&wait, 1, 20) != 1) {
                continue;
            }
            const int connection = accept(ident, nullptr, nullptr);
            char buffer[256] = {};
            const ssize_t got = recv(connection, buffer, sizeof(buffer) - 1, 0);
            const std::string line(buffer, got > 0 ? static_cast<size_t>(got) : 0);
            queries.push_back(line);
            // The answer repeats the port pair without its line end: "40000, 2121\r\n" becomes
            // "40000, 2121 : USERID : UNIX : someone\r\n".
            const std::string reply = line.substr(0, line.find('\r')) + " : USERID : UNIX : someone\r\n";
            // If the server has already hung up, MSG_NOSIGNAL turns the SIGPIPE that would end the
            // test program into a plain error.
            send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(connection);
        }
    });
    // curl's own limit of 120 seconds lies below the 150 given to RunAndCapture, so a stall is
    // reported by curl itself.
    const CommandResult list = RunAndCapture({"/usr/bin/curl", "-sS", "--max-time", "120", "--user",
                                              server.user() + ":" + server.password(), server.Url("ftp")},
                                             {}, std::chrono::seconds(150));
    done = true;
    // No ASSERT may stand between the thread's start and this join: leaving the function with a
    // running thread would terminate the program. The socket is closed afterwards, as the thread
    // still polls it until then.
    answerer.join();
    close(ident);
    EXPECT_TRUE(list.ok()) << list.output;
    ASSERT_FALSE(queries.empty());
    // "<client port>, <server port>"
    const std::string& query = queries.back();
    EXPECT_NE(std::string::npos, query.find(", " + std::to_string(server.port()) + "\r\n")) << query;
    // atoi stops at the comma, so "40000, 2121" yields the client port, 40000.
    EXPECT_GT(std::atoi(query.c_str()), 0) << query;
}

} // namespace
