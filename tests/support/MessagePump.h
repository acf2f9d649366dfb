#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Dispatches the calling thread's messages until `done` holds or the time is up.
// Returns whether `done` held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Dispatches the calling thread's messages for the given time.
void PumpFor(std::chrono::milliseconds duration);

} // namespace testsupport
