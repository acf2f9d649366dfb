/*
 * Guards one process-wide folder string with a mutex; while it is empty, reading falls back to the
 * folder platform::ProgramFolder reports.
 */
#include "core/ProgramDir.h"

#include "platform/Paths.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_folder; // empty: not set yet

} // namespace

std::string CProgramDir::Get()
{
    std::lock_guard guard(g_mutex);
    return g_folder.empty() ? platform::ProgramFolder() : g_folder;
}

void CProgramDir::Set(const std::string& folder)
{
    std::lock_guard guard(g_mutex);
    g_folder = platform::WithTrailingSeparator(folder);
}
