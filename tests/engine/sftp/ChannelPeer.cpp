// A stand-in for the SFTP helper that speaks the channel from a script, so that the tests
// can send what a real helper never would. It reads the script named by
// MOROVANTA_CHANNEL_SCRIPT, one command a line, and writes every message it takes to the
// file named by MOROVANTA_CHANNEL_RECORD as "id length first-bytes-in-hex".
//
// A background thread takes and acknowledges every message of the engine at once, as the
// real helper does, until the script holds.
//
//   expect ID          wait until a message with this id has come (after the last one waited for)
//   take               wait for the next message, whatever its id
//   hold               take nothing and acknowledge nothing from now on
//   holdafter ID       take nothing more once a message with this id was taken (given
//                      before that message can come, it leaves no gap for another)
//   text ID TEXT       send TEXT with its zero ("-" sends no data)
//   int ID VALUE       send one int32
//   fill ID LENGTH     send LENGTH bytes, the last one zero
//   bytes ID LENGTH    send LENGTH bytes without any zero
//   header ID LENGTH   send only the header, with LENGTH in it
//   socket             take the socket the engine hands over (within 5 s)
//   readsocket N       read up to N bytes from it (within 5 s), recorded as "socket TEXT"
//   sleep MS
//   exit CODE
#include "sftpwire/SftpWire.h"
#include "platform/ChildProcess.h"
#include "platform/DescriptorChannel.h"
#include "platform/SharedEvent.h"
#include "platform/SharedMemory.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

using namespace platform;

namespace {

struct Channel {
    FileMapping receiveBlock;
    SharedEvent receiveReady;
    SharedEvent receiveFree;
    FileMapping sendBlock;
    SharedEvent sendReady;
    SharedEvent sendAcknowledge;
    ProcessHandle engine;
    DescriptorChannel descriptors;
    int socket = -1;
};

void Record(const char* file, const char* block)
{
    const int id = sftpwire::GetInt(block);
    const int length = sftpwire::GetInt(block + 4);
    std::ofstream out(file, std::ios::app);
    out << id << ' ' << length << ' ';
    for (int i = 0; i < std::min(length, 16); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(block[8 + i]));
        out << hex;
    }
    out << '\n';
}

// What the background thread took, for the script to wait on.
struct Taken {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<int> ids;
    bool hold = false;
    int holdAfter = -1;
};

void TakeAll(Channel& channel, const char* record, Taken& taken)
{
    for (;;) {
        if (WaitForEvents({&channel.sendReady, &channel.engine.EndEvent()}, INFINITE) != WAIT_OBJECT_0)
            std::exit(9);
        {
            std::lock_guard guard(taken.lock);
            if (taken.hold)
                return;
        }
        const auto* block = static_cast<const char*>(channel.sendBlock.View());
        Record(record, block);
        const int id = sftpwire::GetInt(block);
        channel.sendReady.Reset();
        channel.sendAcknowledge.Set();
        std::lock_guard guard(taken.lock);
        taken.ids.push_back(id);
        taken.hold = taken.hold || id == taken.holdAfter;
        taken.arrived.notify_all();
    }
}

// Waits until a message (of `id`, or any with -1) has come after position `seen`.
void WaitFor(Taken& taken, std::size_t& seen, int id)
{
    std::unique_lock guard(taken.lock);
    for (;;) {
        if (!taken.arrived.wait_for(guard, std::chrono::seconds(20), [&] { return taken.ids.size() > seen; }))
            std::exit(9);
        const int next = taken.ids[seen++];
        if (id == -1 || next == id)
            return;
    }
}

void Send(Channel& channel, int id, int length, const std::string& data)
{
    if (WaitForEvents({&channel.receiveFree, &channel.engine.EndEvent()}, 20000) != WAIT_OBJECT_0)
        std::exit(8);
    channel.receiveFree.Reset();
    auto* block = static_cast<char*>(channel.receiveBlock.View());
    sftpwire::PutInt(block, id);
    sftpwire::PutInt(block + 4, length);
    std::memcpy(block + 8, data.data(), std::min(data.size(), sftpwire::kMaxData));
    channel.receiveReady.Set();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != sftpwire::kHandleCount + 1)
        return 2;
    int fd[sftpwire::kHandleCount];
    for (int i = 0; i < sftpwire::kHandleCount; ++i)
        fd[i] = std::atoi(argv[i + 1]);
    Channel channel;
    if (!channel.receiveBlock.Open(fd[0], sftpwire::kBlockSize) || !channel.receiveReady.Open(fd[1]) ||
        !channel.receiveFree.Open(fd[2]) || !channel.sendBlock.Open(fd[3], sftpwire::kBlockSize) ||
        !channel.sendReady.Open(fd[4]) || !channel.sendAcknowledge.Open(fd[5]) || !channel.engine.Adopt(fd[6], false) ||
        !channel.descriptors.Open(fd[7]))
        return 3;
    const char* script = std::getenv("MOROVANTA_CHANNEL_SCRIPT");
    const char* record = std::getenv("MOROVANTA_CHANNEL_RECORD");
    if (script == nullptr || record == nullptr)
        return 4;
    Taken taken;
    std::ifstream in(script);
    {
        // A first "holdafter" line takes effect before the engine can send anything.
        std::ifstream first(script);
        std::string word;
        if (first >> word && word == "holdafter")
            first >> taken.holdAfter;
    }
    std::thread taker([&] { TakeAll(channel, record, taken); });
    taker.detach();
    std::size_t seen = 0;
    channel.sendAcknowledge.Set();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        int id = 0;
        if (command == "expect") {
            words >> id;
            WaitFor(taken, seen, id);
        } else if (command == "take") {
            WaitFor(taken, seen, -1);
        } else if (command == "hold") {
            std::lock_guard guard(taken.lock);
            taken.hold = true;
        } else if (command == "holdafter") {
            words >> id;
            std::lock_guard guard(taken.lock);
            taken.holdAfter = id;
        } else if (command == "text") {
            std::string text;
            words >> id;
            std::getline(words >> std::ws, text);
            if (text == "-")
                Send(channel, id, 0, "");
            else
                Send(channel, id, static_cast<int>(text.size() + 1), text + std::string(1, '\0'));
        } else if (command == "int") {
            int value = 0;
            words >> id >> value;
            char bytes[4];
            sftpwire::PutInt(bytes, value);
            Send(channel, id, 4, std::string(bytes, 4));
        } else if (command == "fill" || command == "bytes" || command == "header") {
            int length = 0;
            words >> id >> length;
            std::string data(static_cast<std::size_t>(std::max(0, std::min<int>(length, sftpwire::kMaxData))), 'a');
            if (!data.empty() && command == "fill")
                data.back() = '\0';
            Send(channel, id, length, command == "header" ? std::string() : data);
        } else if (command == "socket") {
            channel.socket = channel.descriptors.Receive(5000);
        } else if (command == "readsocket") {
            int length = 0;
            words >> length;
            std::string data(static_cast<std::size_t>(std::max(0, length)), '\0');
            pollfd ready{channel.socket, POLLIN, 0};
            const long got = poll(&ready, 1, 5000) == 1 ? read(channel.socket, data.data(), data.size()) : -1;
            std::ofstream(record, std::ios::app) << "socket " << data.substr(0, got > 0 ? got : 0) << '\n';
        } else if (command == "sleep") {
            int milliseconds = 0;
            words >> milliseconds;
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        } else if (command == "exit") {
            int code = 0;
            words >> code;
            std::_Exit(code);
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::_Exit(0);
}
