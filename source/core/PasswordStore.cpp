/*
 * Keeps server and option passwords in the platform's secret service when it is available, and
 * otherwise as scrambled text in the caller's record or the settings. An empty stored text sends a
 * reader to the service; text that isn't empty is descrambled and wins. A process-wide cache under
 * a mutex remembers the service's answers, including that nothing was found.
 */
#include "core/PasswordStore.h"

#include "core/OptionTable.h"
#include "core/PasswordScrambler.h"
#include "core/SettingsStore.h"
#include "platform/SecretService.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr const char* kServerKind = "server";
constexpr const char* kOptionKind = "option";

// What the service holds, as far as this process knows: (kind, name) -> password, or
// nullopt for "none there". The engine's threads read option passwords too.
struct Known {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> passwords;
};

Known& Cache()
{
    static Known known;
    return known;
}

// The lock is not held during the call to the service, so a slow answer doesn't block other
// threads. Two threads may both ask for the same name; the later answer stays in the cache.
std::optional<std::string> Lookup(const std::string& kind, const std::string& name)
{
    Known& known = Cache();
    {
        std::lock_guard guard(known.lock);
        const auto found = known.passwords.find({kind, name});
        if (found != known.passwords.end())
            return found->second;
    }
    std::optional<std::string> password = platform::CSecretService::Lookup(kind, name);
    std::lock_guard guard(known.lock);
    known.passwords[{kind, name}] = password;
    return password;
}

// True when the service holds `password` under the name afterwards.
bool Keep(const std::string& kind, const std::string& name, const std::string& label, const std::string& password)
{
    // An absent password never equals a string, not even an empty one, so only an unchanged
    // password skips the write.
    if (Lookup(kind, name) == password)
        return true;
    if (!platform::CSecretService::Store(kind, name, label, password))
        return false;
    Known& known = Cache();
    std::lock_guard guard(known.lock);
    known.passwords[{kind, name}] = password;
    return true;
}

void Forget(const std::string& kind, const std::string& name)
{
    if (!Lookup(kind, name))
        return;
    // The cache changes only after the service has removed the entry, so a failed removal leaves
    // the password known.
    if (!platform::CSecretService::Remove(kind, name))
        return;
    Known& known = Cache();
    std::lock_guard guard(known.lock);
    known.passwords[{kind, name}] = std::nullopt;
}

// The option must be an id from 1 to OPTION_COUNT; it isn't checked here.
const char* OptionName(int option) { return kOptionTable[option - 1].name; }

} // namespace

bool CPasswordStore::UsesSecretService() { return platform::CSecretService::Available(); }

std::string CPasswordStore::StoredForm(const CServerInfo& server)
{
    if (server.m_Pass.empty())
        return {};
    if (UsesSecretService() &&
        Keep(kServerKind, AccountName(server), "Morovanta: " + AccountName(server), server.m_Pass))
        return {};
    // Reached when the service is unavailable or didn't take the password, so the record must
    // carry it.
    return ScramblePassword(server.m_Pass);
}

std::string CPasswordStore::Password(const CServerInfo& server, const std::string& stored)
{
    // A record that does not remember its password gets none from the service either.
    if (!stored.empty() || server.m_bDontRememberPass || !UsesSecretService())
        return DescramblePassword(stored);
    return Lookup(kServerKind, AccountName(server)).value_or(std::string());
}

void CPasswordStore::ForgetPassword(const CServerInfo& server)
{
    if (UsesSecretService())
        Forget(kServerKind, AccountName(server));
}

std::string CPasswordStore::AccountName(const CServerInfo& server)
{
    // For example "user@host:21". This is the key in the service, so a changed user, host or port
    // looks up another entry.
    return server.m_User + "@" + server.m_Host + ":" + std::to_string(server.m_nPort);
}

std::string CPasswordStore::OptionPassword(int option)
{
    const std::string stored = CSettingsStore::GetText(option);
    if (!stored.empty() || !UsesSecretService())
        return DescramblePassword(stored);
    return Lookup(kOptionKind, OptionName(option)).value_or(std::string());
}

void CPasswordStore::SetOptionPassword(int option, const std::string& password)
{
    if (UsesSecretService()) {
        if (password.empty()) {
            Forget(kOptionKind, OptionName(option));
            CSettingsStore::SetValue(option, std::string());
            return;
        }
        if (Keep(kOptionKind, OptionName(option), std::string("Morovanta: ") + OptionName(option), password)) {
            // The settings text is cleared only once the service holds the password; left in
            // place, it would win in OptionPassword.
            CSettingsStore::SetValue(option, std::string());
            return;
        }
    }
    CSettingsStore::SetValue(option, ScramblePassword(password));
}

void CPasswordStore::ForgetCached()
{
    // Only the cache is emptied; the next lookup asks the service again.
    Known& known = Cache();
    std::lock_guard guard(known.lock);
    known.passwords.clear();
}
