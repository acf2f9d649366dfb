#pragma once

#include <string>
#include <vector>

// The switches that only print something and end the program: "--help" (or "-h") prints
// the command line the program takes, "--version" its version. They are looked for before
// the application object starts, so they never open a window or touch the settings.
namespace programinfo {

enum class Request { None, Help, Version };

// The first of the two switches among the arguments (the program's name left out). The
// arguments of other switches and the address after "--" are never read as one.
Request FindRequest(const std::vector<std::string>& arguments);

std::string UsageText();
std::string VersionText();

} // namespace programinfo
