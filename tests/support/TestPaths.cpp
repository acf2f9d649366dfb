/*
 * Gives the tests their folders and the CI state, treating an environment variable set to an empty
 * string as unset.
 */
#include "TestPaths.h"

#include <cstdlib>

namespace testsupport {

std::string SourceDir() { return MOROVANTA_SOURCE_DIR; }
std::string BinaryDir() { return MOROVANTA_BINARY_DIR; }

std::string PeersDir()
{
    const char* folder = std::getenv("MOROVANTA_PEERS_DIR");
    return folder != nullptr && *folder != '\0' ? std::string(folder) : SourceDir() + "/.peers";
}

bool RunningInCi()
{
    // "false" and "0" count as outside CI; "1" or "true" as inside.
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

} // namespace testsupport
