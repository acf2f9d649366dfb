#pragma once

#include <ctime>
#include <string>

namespace platform {

// Sets the last-access and last-write times of the file `path` to `time`; false when
// the system refuses. The creation time of a file cannot be set here.
bool SetFileTimes(const std::string& path, std::time_t time);

} // namespace platform
