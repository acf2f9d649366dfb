#include "TestPaths.h"

#include <cstdlib>

namespace testsupport {

std::string SourceDir() { return MOROVANTA_SOURCE_DIR; }
std::string BinaryDir() { return MOROVANTA_BINARY_DIR; }

bool RunningInCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

} // namespace testsupport
