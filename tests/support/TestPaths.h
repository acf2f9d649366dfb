#pragma once

#include <string>

namespace testsupport {

// The source and build folders of this tree, for fixture files and built helpers.
std::string SourceDir();
std::string BinaryDir();

// The folder where scripts/install-deps unpacks the servers that cannot be installed beside
// vsftpd (proftpd, pure-ftpd): MOROVANTA_PEERS_DIR, else .peers/ in the source tree.
std::string PeersDir();

// True under CI, where every test peer must be able to start: a fixture that would be
// skipped elsewhere fails there.
bool RunningInCi();

} // namespace testsupport
