// The SFTP helper: started by the engine with the descriptors of its channel, it runs one
// SSH connection on the connected socket that the engine hands it.
#include "helpers/sftp/HelperChannel.h"
#include "helpers/sftp/SftpSession.h"
#include "helpers/sftp/TransferAllowance.h"

#include "sftpwire/SftpWire.h"

#include <signal.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != sftpwire::kHandleCount + 1)
        return 2;
    signal(SIGPIPE, SIG_IGN);
    int descriptors[sftpwire::kHandleCount];
    for (int i = 0; i < sftpwire::kHandleCount; ++i) {
        char* end = nullptr;
        const long value = std::strtol(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0' || value < 0 || value > 1'000'000)
            return 2;
        descriptors[i] = static_cast<int>(value);
    }
    HelperChannel channel;
    if (!channel.Open(descriptors))
        return 3;
    TransferAllowance allowance(channel);
    SftpSession session(channel, allowance);
    channel.Start(
        [&](int id, const char* data, std::size_t length) {
            if (id == sftpwire::ENGINE_ALLOWANCE)
                allowance.Deliver(data, length);
            else
                session.Deliver(id, std::string(data, length));
        },
        [&] {
            allowance.Abandon();
            session.Abandon();
        });
    const int code = session.Run();
    // The engine's messages are still taken from here on, but reach no longer the session,
    // which ends before the channel does.
    channel.StopHandling();
    // After its last message the helper waits to be ended by the engine, which closes the
    // connection once it has read that message; leaving at once could make the engine
    // take the helper's end for the reason.
    if (code != 0)
        channel.WaitForEngineEnd(30000);
    return code;
}
