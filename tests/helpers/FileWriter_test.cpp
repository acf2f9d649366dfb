#include "helpers/sftp/FileWriter.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blocks handed over in any order land at their own offsets, more blocks than the pool
// holds included (FreeBuffer waits for the writer to give one back).
TEST(FileWriterTest, WritesEveryBlockAtItsOffset)
{
    testsupport::TempFolder folder("morovanta-file-writer");
    const std::string path = folder.Sub("out.bin");
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    constexpr std::size_t kBlock = 1000;
    constexpr int kBlocks = 50;
    std::string expected(kBlock * kBlocks, '\0');
    {
        FileWriter writer(descriptor, kBlock, 3);
        for (int i = 0; i < kBlocks; ++i) {
            const int index = (i * 7) % kBlocks; // 7 and 50 share no factor: every block once
            char* buffer = writer.FreeBuffer();
            std::memset(buffer, 'a' + index % 26, kBlock);
            std::memset(expected.data() + index * kBlock, 'a' + index % 26, kBlock);
            writer.Write(buffer, kBlock, static_cast<std::int64_t>(index * kBlock));
        }
        writer.GiveBack(writer.FreeBuffer());
        EXPECT_TRUE(writer.Finish());
        EXPECT_TRUE(writer.Ok());
    }
    close(descriptor);
    EXPECT_EQ(expected, ReadAll(path));
}

// A write that fails is reported with its reason, and the writer neither hangs nor writes
// on; it still hands out its buffers.
TEST(FileWriterTest, AFailedWriteIsReportedAndEndsTheWriting)
{
    testsupport::TempFolder folder("morovanta-file-writer");
    const std::string path = folder.Sub("read-only.bin");
    std::ofstream(path) << "x";
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    {
        FileWriter writer(descriptor, 16, 2);
        for (int i = 0; i < 5; ++i) {
            char* buffer = writer.FreeBuffer();
            std::memset(buffer, 'b', 16);
            writer.Write(buffer, 16, i * 16);
        }
        EXPECT_FALSE(writer.Finish());
        EXPECT_FALSE(writer.Ok());
        EXPECT_NE(std::string::npos, writer.Why().find("Bad file descriptor")) << writer.Why();
        writer.GiveBack(writer.FreeBuffer());
    }
    close(descriptor);
    EXPECT_EQ("x", ReadAll(path));
}

} // namespace
