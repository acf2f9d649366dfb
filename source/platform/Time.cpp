/*
 * Reads the system clock as whole seconds since the epoch.
 */
#include "platform/Time.h"

namespace platform {

CTime CTime::GetCurrentTime() { return CTime(std::time(nullptr)); }

} // namespace platform
