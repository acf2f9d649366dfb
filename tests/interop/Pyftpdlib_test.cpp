// pyftpdlib is up, transfers, and runs a test's own handler code.
#include "PyftpdlibServer.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The caller's arguments go last, after the common ones, and must include the URL. The server is
// needed just for its login.
std::vector<std::string> Curl(const PyftpdlibServer& server, std::vector<std::string> arguments)
{
    std::vector<std::string> command{"/usr/bin/curl",
                                     "--silent",
                                     "--show-error",
                                     "--max-time",
                                     "20",
                                     "--globoff",
                                     "--user",
                                     server.user() + ":" + server.password()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

TEST(PyftpdlibServerTest, TransfersOnBothFamilies)
{
    const PyftpdlibServer::Options configurations[] = {{}, {.family = Loopback::V6}};
    // Each round has its own server, which is destroyed at the end of the round. The trace adds
    // the URL to failures, which tells the two address families apart.
    for (const auto& options : configurations) {
        PyftpdlibServer server(options);
        MOROVANTA_START_PEER(server);
        SCOPED_TRACE(server.Url("ftp"));
        ASSERT_TRUE(server.PutFile("a/b.txt", "python served\n"));
        // The file's folder part, a/, is put on the server first and used again by the upload, so
        // the upload needs no new folder.
        const CommandResult download = RunAndCapture(Curl(server, {server.Url("ftp") + "a/b.txt"}));
        ASSERT_TRUE(download.ok()) << download.output;
        EXPECT_EQ("python served\n", download.output);

        const std::string source = server.folder() + "/upload-source";
        ASSERT_TRUE(WriteWholeFile(source, "uploaded\n"));
        const CommandResult upload =
            RunAndCapture(Curl(server, {"--upload-file", source, server.Url("ftp") + "a/c.txt"}));
        ASSERT_TRUE(upload.ok()) << upload.output;
        std::string stored;
        // The stored file is read back through the server object and not through FTP, so a wrong
        // upload cannot be hidden by an equally wrong download.
        ASSERT_TRUE(server.ReadFile("a/c.txt", stored));
        EXPECT_EQ("uploaded\n", stored);
        std::cout << "pyftpdlib started in " << server.startMilliseconds() << " ms\n";
    }
}

TEST(PyftpdlibServerTest, RunsTheTestsHandlerCode)
{
    // The raw string leaves the backslashes alone, so Python and not C++ turns \r\n into a line
    // break. In an ordinary literal the break would land inside the Python string and end it. The
    // two methods replace pyftpdlib's own answers to SYST and NLST.
    PyftpdlibServer server({.handlerCode = R"PY(
class Handler(BaseHandler):
    def ftp_SYST(self, line):
        self.respond("215 MACOS Peter's Server")

    def ftp_NLST(self, path):
        self.respond("550-Odd\r\n550 No listing here")
)PY"});
    MOROVANTA_START_PEER(server);
    // --quote sends SYST before the transfer, --list-only makes curl ask with NLST, and --verbose
    // puts the server's replies into the output, where the checks look for them.
    const CommandResult syst =
        RunAndCapture(Curl(server, {"--verbose", "--quote", "SYST", "--list-only", server.Url("ftp")}));
    EXPECT_NE(std::string::npos, syst.output.find("215 MACOS Peter's Server")) << syst.output;
    EXPECT_NE(std::string::npos, syst.output.find("550 No listing here")) << syst.output;
    // The refused NLST makes curl fail, although the SYST before it was answered well.
    EXPECT_NE(0, syst.status);
}

} // namespace
