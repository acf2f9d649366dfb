#pragma once

#include <optional>
#include <string>

namespace platform {

// The desktop's Secret Service (the freedesktop.org interface that keyring programs offer
// on the session bus), through libsecret.
//
// A secret is named by a kind and a name ("server", "user@host:21"); the item carries the
// label given at store time, which the keyring program shows. Calls wait for the service's
// answer (the service may ask the user to unlock a locked keyring meanwhile).
//
// Available() asks the session bus once per process whether the service runs; it never
// starts one (a keyring program that the bus could start on demand does not count as
// running). With no session bus, or no service on it, every call fails at once.
class CSecretService {
public:
    static bool Available();

    // False when the service refused or could not be reached.
    static bool Store(const std::string& kind, const std::string& name, const std::string& label,
                      const std::string& secret);
    // The secret; nullopt when there is none or the service could not be reached.
    static std::optional<std::string> Lookup(const std::string& kind, const std::string& name);
    // True when no such secret is left.
    static bool Remove(const std::string& kind, const std::string& name);
};

} // namespace platform
