// Feeds arbitrary addresses to the parser of the program's command line and of quick
// connect, as a folder address and as a file address. Beyond memory safety it checks that
// an accepted address names a host without blanks and a port from 1 to 65535, and that a
// refused one leaves a message to show.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "mainwindow/CommandLine.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string address(reinterpret_cast<const char*>(data), size);
    for (bool hasFile : {false, true}) {
        std::string text = address;
        CServerInfo server;
        CRemotePath path;
        if (ParseUrl(text, server, path, hasFile)) {
            Check(!server.m_Host.empty() && server.m_Host.find_first_of(" \t\r\n") == std::string::npos);
            Check(server.m_nPort >= 1 && server.m_nPort <= 65535);
            (void)path.GetPath();
        } else {
            Check(!text.empty());
        }
    }
    (void)AutomaticTransferType(address);
    return 0;
}
