#pragma once

#include <string>

// Where the program finds its own files and keeps the user's. Every folder path
// returned here ends with the separator, so callers append file names directly.
namespace platform {

inline constexpr char kPathSeparator = '/';

// The folder of the running executable: shipped files are read from here.
std::string ProgramFolder();

// The user's configuration folder: $MOROVANTA_CONFIG_DIR when set (tests point it at a
// temporary folder), else $XDG_CONFIG_HOME/morovanta/, else ~/.config/morovanta/.
// The folder is not created here.
std::string UserConfigFolder();

// Where files the program writes beside itself go (the XML settings file, the trusted
// certificates): `programFolder` when it is writable, else the configuration folder.
// Reading looks in the same place.
std::string ProgramWriteFolder(const std::string& programFolder = ProgramFolder());

// Creates `folder` and its missing parents with mode 0700; true when it exists afterwards.
bool EnsureFolder(const std::string& folder);

// `folder` with exactly one separator at its end ("" stays "").
std::string WithTrailingSeparator(std::string folder);

} // namespace platform
