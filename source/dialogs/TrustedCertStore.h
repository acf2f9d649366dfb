#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The server certificates the user chose to trust for good.
//
// THE FILE. "Trusted Certs.dat" in the user's configuration folder, mode 0600, one line
// per trusted certificate: the certificate's SHA-256 fingerprint in hexadecimal, a blank,
// the port, a blank and the host name as it was connected to. A certificate is trusted
// only for the host and port it was accepted for, so the same certificate presented by
// another server is asked about again. Lines that do not read as a record (a cut-off last
// line, text of an older format) are skipped.
//
// WRITING. Records are added, never changed. An addition reads the file, appends the
// record and replaces the file by rename from a temporary file in the same folder, so a
// reader never meets half a file and a crash never loses the records already there. Every
// instance of the program does its check-and-add under the named mutex
// "Morovanta SSL Cert Storage Mutex".
class CTrustedCertStore {
public:
    using Fingerprint = std::array<std::uint8_t, 32>;

    // The full path of the file.
    static std::string FilePath();

    // Whether the file holds the certificate for host:port. A missing or unreadable file
    // trusts nothing.
    static bool IsTrusted(const std::string& host, int port, const Fingerprint& fingerprint);

    // The certificates trusted for host:port, oldest first: a server that presents another
    // one has changed its certificate since.
    static std::vector<Fingerprint> TrustedFor(const std::string& host, int port);

    // Adds the record unless it is there already. False, with `why` set, when it could not
    // be stored (or the host is not one that can be stored).
    static bool Trust(const std::string& host, int port, const Fingerprint& fingerprint, std::string& why);

    static constexpr const char* kFileName = "Trusted Certs.dat";
    static constexpr const char* kMutexName = "Morovanta SSL Cert Storage Mutex";
};
