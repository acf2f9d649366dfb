// sshd is up and serves SFTP to OpenSSH's own sftp client with every login method.
#include "SshdServer.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

enum class Login { PublicKey, Password, KeyboardInteractive };

struct Session {
    std::vector<std::string> command;
    std::vector<std::string> environment;
};

// An sftp command line for a login method; the password comes from an askpass program in
// the fixture's folder.
Session Sftp(const SshdServer& server, Login login, const std::string& knownHosts = "/dev/null")
{
    Session session;
    session.command = {"/usr/bin/sftp",
                       "-P",
                       std::to_string(server.port()),
                       "-o",
                       "UserKnownHostsFile=" + knownHosts,
                       "-o",
                       std::string("StrictHostKeyChecking=") + (knownHosts == "/dev/null" ? "no" : "yes"),
                       "-o",
                       "ConnectTimeout=10",
                       "-o",
                       "NumberOfPasswordPrompts=1"};
    switch (login) {
    case Login::PublicKey:
        session.command.insert(session.command.end(), {"-o", "PreferredAuthentications=publickey", "-o",
                                                       "IdentitiesOnly=yes", "-i", server.userKeyFile()});
        break;
    case Login::Password:
    case Login::KeyboardInteractive: {
        const std::string askpass = server.folder() + "/askpass";
        WriteWholeFile(askpass, "#!/bin/sh\necho '" + server.password() + "'\n", 0700);
        session.environment = {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0"};
        session.command.insert(session.command.end(),
                               {"-o",
                                login == Login::Password ? "PreferredAuthentications=password"
                                                         : "PreferredAuthentications=keyboard-interactive",
                                "-o", "PubkeyAuthentication=no"});
        break;
    }
    }
    session.command.push_back(server.user() + "@" + server.hostForUrl());
    return session;
}

// Runs sftp commands (from standard input: batch mode would forbid password prompts).
CommandResult RunSftp(const Session& session, const std::string& commands)
{
    return RunAndCapture(session.command, session.environment, std::chrono::seconds(30), commands);
}

struct LoginCase {
    const char* name;
    Login login;
    Loopback family;
};

void PrintTo(const LoginCase& test, std::ostream* out) { *out << test.name; }

class SshdLogins : public testing::TestWithParam<LoginCase> {};

TEST_P(SshdLogins, TransfersFilesBothWays)
{
    SshdServer server({.family = GetParam().family});
    MOROVANTA_START_PEER(server);
    if (GetParam().login != Login::PublicKey && !server.checksPasswords()) {
        MOROVANTA_SKIP_PEER("sshd checks passwords only when the tests run as root");
    }
    ASSERT_TRUE(server.PutFile("down.txt", "from the server\n"));
    const std::string local = server.folder() + "/local-copy";
    const std::string upload = server.folder() + "/upload-source";
    ASSERT_TRUE(WriteWholeFile(upload, std::string(50000, 's')));

    const CommandResult result =
        RunSftp(Sftp(server, GetParam().login), "get down.txt " + local + "\nput " + upload + " up.bin\n");
    ASSERT_TRUE(result.ok()) << result.output;
    std::string fetched;
    std::string stored;
    EXPECT_TRUE(ReadWholeFile(local, fetched)) << result.output;
    EXPECT_EQ("from the server\n", fetched);
    EXPECT_TRUE(server.ReadFile("up.bin", stored)) << result.output;
    EXPECT_EQ(std::string(50000, 's'), stored);
}

const LoginCase kLogins[] = {
    {"PublicKey", Login::PublicKey, Loopback::V4},
    {"Password", Login::Password, Loopback::V4},
    {"KeyboardInteractive", Login::KeyboardInteractive, Loopback::V4},
    {"PublicKeyIpv6", Login::PublicKey, Loopback::V6},
    {"PasswordIpv6", Login::Password, Loopback::V6},
};

INSTANTIATE_TEST_SUITE_P(Methods, SshdLogins, testing::ValuesIn(kLogins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SshdServerTest, RefusesLoginMethodsThatAreSwitchedOff)
{
    SshdServer server({.passwordLogin = false, .keyboardInteractiveLogin = false});
    MOROVANTA_START_PEER(server);
    const CommandResult password = RunSftp(Sftp(server, Login::Password), "ls\n");
    EXPECT_NE(0, password.status) << password.output;
    EXPECT_NE(std::string::npos, password.output.find("Permission denied")) << password.output;
    const CommandResult key = RunSftp(Sftp(server, Login::PublicKey), "ls\n");
    EXPECT_TRUE(key.ok()) << key.output;
}

TEST(SshdServerTest, SwappedHostKeyIsSeenAsChanged)
{
    SshdServer server;
    MOROVANTA_START_PEER(server);
    const std::string knownHosts = server.folder() + "/known_hosts";
    ASSERT_TRUE(WriteWholeFile(knownHosts, server.knownHostsLine() + "\n"));
    const CommandResult before = RunSftp(Sftp(server, Login::PublicKey, knownHosts), "ls\n");
    EXPECT_TRUE(before.ok()) << before.output;

    const std::string oldFingerprint = server.hostKeyFingerprint();
    const int port = server.port();
    ASSERT_TRUE(server.SwapHostKey()) << server.Why();
    EXPECT_EQ(port, server.port());
    EXPECT_NE(oldFingerprint, server.hostKeyFingerprint());
    EXPECT_EQ(0u, server.hostKeyFingerprint().rfind("SHA256:", 0)) << server.hostKeyFingerprint();
    const CommandResult after = RunSftp(Sftp(server, Login::PublicKey, knownHosts), "ls\n");
    EXPECT_NE(0, after.status);
    EXPECT_NE(std::string::npos, after.output.find("REMOTE HOST IDENTIFICATION HAS CHANGED")) << after.output;
    std::cout << "sshd started in " << server.startMilliseconds() << " ms\n";
}

} // namespace
