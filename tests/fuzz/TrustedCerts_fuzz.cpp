// Feeds arbitrary files to the store of trusted certificates: asks it about a certificate,
// then trusts one. Beyond memory safety it checks that a certificate just trusted is
// trusted for its host and port only, and that the records of the file stay trusted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "dialogs/TrustedCertStore.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string path = fuzzsupport::ConfigFolder() + CTrustedCertStore::kFileName;
    // The host and port asked about come from the first bytes; the rest is the file.
    const std::size_t hostLength = std::min<std::size_t>(data[0] % 32, size - 2);
    const std::string host(reinterpret_cast<const char*>(data) + 2, hostLength);
    const int port = data[1] * 259;
    const std::string file(reinterpret_cast<const char*>(data) + 2 + hostLength, size - 2 - hostLength);
    fuzzsupport::WriteFile(path, file);

    CTrustedCertStore::Fingerprint fingerprint{};
    for (std::size_t i = 0; i < fingerprint.size(); ++i)
        fingerprint[i] = static_cast<std::uint8_t>(size > i ? data[size - 1 - i] : i);
    const bool trustedBefore = CTrustedCertStore::IsTrusted(host, port, fingerprint);

    CTrustedCertStore::Fingerprint other = fingerprint;
    other[0] ^= 0x5a;
    const bool otherBefore = CTrustedCertStore::IsTrusted(host, port, other);
    const bool neighbourBefore = CTrustedCertStore::IsTrusted(host, port + 1, fingerprint);
    std::string why;
    if (CTrustedCertStore::Trust(host, port, fingerprint, why)) {
        Check(CTrustedCertStore::IsTrusted(host, port, fingerprint));
        Check(CTrustedCertStore::IsTrusted(host, port + 1, fingerprint) == neighbourBefore);
        Check(CTrustedCertStore::IsTrusted(host, port, other) == otherBefore);
    } else {
        Check(!why.empty() && !trustedBefore);
    }
    return 0;
}
