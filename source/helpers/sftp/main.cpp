// The SFTP helper: started by the engine with the seven descriptors of its channel, it
// runs one SSH connection whose bytes travel over the engine's own TCP connection.
#include "helpers/sftp/HelperChannel.h"
#include "helpers/sftp/SftpSession.h"
#include "helpers/sftp/SocketRelay.h"

#include "sftpwire/SftpWire.h"

#include <signal.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 8)
        return 2;
    signal(SIGPIPE, SIG_IGN);
    int descriptors[7];
    for (int i = 0; i < 7; ++i) {
        char* end = nullptr;
        const long value = std::strtol(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0' || value < 0 || value > 1'000'000)
            return 2;
        descriptors[i] = static_cast<int>(value);
    }
    HelperChannel channel;
    if (!channel.Open(descriptors))
        return 3;
    SocketRelay relay(channel);
    const int transport = relay.Start();
    if (transport < 0)
        return 4;
    SftpSession session(channel, transport);
    channel.Start(
        [&](int id, const char* data, std::size_t length) {
            switch (id) {
            case sftpwire::ENGINE_READABLE:
            case sftpwire::ENGINE_WRITABLE:
            case sftpwire::ENGINE_READ_RESULT:
            case sftpwire::ENGINE_WRITE_RESULT:
                relay.Deliver(id, data, length);
                break;
            case sftpwire::ENGINE_CONNECT:
                relay.Activate();
                session.Deliver(id, std::string(data, length));
                break;
            default:
                session.Deliver(id, std::string(data, length));
                break;
            }
        },
        [&] {
            relay.EngineGone();
            session.Abandon();
        });
    const int code = session.Run();
    // The engine's messages are still taken from here on, but reach neither the relay nor
    // the session, which end before the channel does.
    channel.StopHandling();
    relay.Stop();
    // After its last message the helper waits to be ended by the engine, which closes the
    // connection once it has read that message; leaving at once could make the engine
    // take the helper's end for the reason.
    if (code != 0)
        channel.WaitForEngineEnd(30000);
    return code;
}
