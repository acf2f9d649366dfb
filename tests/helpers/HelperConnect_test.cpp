// The SFTP helper program reading CONNECT commands that do not hold what they should:
// each is refused with a fatal message before any SSH byte is sent, and never read past
// its length. The engine's own end of the channel drives the helper.
#include <gtest/gtest.h>

#include "MessagePump.h"
#include "engine/sftp/SftpChannel.h"
#include "sftpwire/SftpWire.h"
#include "platform/ChildProcess.h"

#include <string>
#include <vector>

namespace {

// Keeps what the channel reports in order of arrival, so the test can look at it once pumping has
// stopped. Answers and channel errors go to separate lists, which lets the test tell a refusal by
// the helper from a channel that broke.
class RecordingOwner : public CSFtpIpc::Owner {
public:
    void OnClientMessage(int id, int length, const char* data) override
    {
        // Copied by length, not as a C string, because the zero byte at the end of the message is
        // part of what the test compares.
        messages.push_back({id, std::string(data, static_cast<std::size_t>(length))});
    }
    void OnClientError(int code) override { errors.push_back(code); }
    void ShowChannelStatus(const std::string& text, int) override { lines.push_back(text); }

    struct Message {
        int id;
        std::string data;
    };
    std::vector<Message> messages;
    std::vector<int> errors;
    std::vector<std::string> lines;
};

// Lays out a command in field order: host, port, user, password, then two single bytes. Any port
// is written as given, so commands with ports out of range can be built here too.
std::string ConnectData(const std::string& host, std::int32_t port, const std::string& user,
                        const std::string& password)
{
    sftpwire::FieldWriter data;
    data.Text(host).Int(port).Text(user).Text(password).Byte(0).Byte(0);
    return data.Data();
}

struct ConnectCase {
    const char* name;
    std::string data;
};

class HelperConnect : public testing::TestWithParam<ConnectCase> {};

TEST_P(HelperConnect, IsRefusedWithAFatalMessage)
{
    RecordingOwner owner;
    CSFtpIpc channel(owner);
    ASSERT_TRUE(channel.Init());
    std::vector<std::string> arguments = {sftpwire::kHelperName};
    // The helper learns the handle numbers from its command line, and the same handles are passed
    // to StartChildProcess below. Init has to come first, since it sets up the channel they belong
    // to.
    for (const int handle : channel.GetHandles())
        arguments.push_back(std::to_string(handle));
    platform::ProcessHandle helper;
    ASSERT_TRUE(platform::StartChildProcess(std::string(MOROVANTA_BINARY_DIR) + "/" + sftpwire::kHelperName, arguments,
                                            channel.GetHandles(), helper));
    ASSERT_TRUE(channel.WaitForClient(helper));

    const std::string& data = GetParam().data;
    ASSERT_TRUE(channel.Send(sftpwire::ENGINE_CONNECT, static_cast<int>(data.size()), data.data()));
    // Looked up afresh on each call and null until a message has arrived. The pointer must not be
    // kept across pumping, because a further push_back may move the vector's elements.
    const auto answer = [&]() -> const RecordingOwner::Message* {
        return owner.messages.empty() ? nullptr : &owner.messages.front();
    };
    // Waiting ends on an answer or on an error. If the next check finds no answer, the error list
    // therefore has an entry, and reading its front for the failure text is valid.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return answer() != nullptr || !owner.errors.empty(); }))
        << "no answer to the command";
    ASSERT_NE(nullptr, answer()) << "the channel failed with " << owner.errors.front();
    EXPECT_EQ(sftpwire::HELPER_FATAL, answer()->id);
    // The expected data is 24 bytes long: 23 letters and blanks plus the closing zero.
    EXPECT_EQ(std::string("Invalid connect command") + '\0', answer()->data);
    helper.Terminate(0);
}

// The well-formed command that three of the cases lengthen or cut. Dropping one byte removes the
// last single byte; dropping four removes both single bytes and two more, which reaches into the
// password field.
const std::string kGood = ConnectData("127.0.0.1", 22, "user", "secret");

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperConnect,
    testing::Values(ConnectCase{"OneByteMoreThanItsFields", kGood + 'x'},
                    ConnectCase{"WithoutTheProtocolByte", kGood.substr(0, kGood.size() - 1)},
                    ConnectCase{"CutInThePassword", kGood.substr(0, kGood.size() - 4)},
                    ConnectCase{"AHostWithoutItsZero", std::string("127.0.0.1")}, ConnectCase{"NoData", std::string()},
                    ConnectCase{"APortOutOfRange", ConnectData("127.0.0.1", 70000, "user", "secret")},
                    ConnectCase{"APortOfZero", ConnectData("127.0.0.1", 0, "user", "secret")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
