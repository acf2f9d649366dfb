#include "engine/sftp/SftpControlSocket.h"

#include <gtest/gtest.h>

namespace {

// 22 is the port of SFTP servers: only another port is shown, after an IPv6 address in brackets.
TEST(SftpServerTextTest, ShowsThePortOnlyWhenItIsNot22)
{
    EXPECT_EQ("example.org", CSftpControlSocket::ServerText("example.org", 22));
    EXPECT_EQ("example.org:21", CSftpControlSocket::ServerText("example.org", 21));
    EXPECT_EQ("[::1]:2222", CSftpControlSocket::ServerText("::1", 2222));
}

} // namespace
