#pragma once

#include <string>

// Where the program finds its own files and keeps the user's. Every folder path
// returned here ends with the separator, so callers append file names directly.
namespace platform {

inline constexpr char kPathSeparator = '/';

// The folder of the running executable: shipped files are read from here.
std::string ProgramFolder();

// Where an installed program keeps the files it ships for its own use (the SFTP helper
// program, the GSS library): the library folder of its installation, for instance
// <prefix>/lib/morovanta/ beside <prefix>/bin/, given from the program's folder.
std::string ProgramLibraryFolder(const std::string& programFolder = ProgramFolder());

// The path of such a file: in the library folder when it is there, else beside the
// program (a build tree keeps them there); the latter when it is in neither.
std::string ProgramLibraryFile(const std::string& name, const std::string& programFolder = ProgramFolder());

// Where an installed program keeps the documents it ships (the help): for instance
// <prefix>/share/morovanta/ beside <prefix>/bin/, given from the program's folder.
std::string ProgramDataFolder(const std::string& programFolder = ProgramFolder());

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
