/*
 * Turns passwords into digit text and back by XOR with a repeating key. The forms without a key
 * argument take a copy of the process-wide key, which a mutex guards, and pass it to the WithKey
 * forms, which share no state. Text can be read back only with the key that wrote it.
 */
#include "core/PasswordScrambler.h"

#include <mutex>

namespace {

// A function-local static is built on first use, so the lock and the key also work during the
// start-up of other static objects.
std::mutex& KeyLock()
{
    static std::mutex lock;
    return lock;
}

std::string& CurrentKey()
{
    static std::string key(kDefaultPasswordScrambleKey);
    return key;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool SetPasswordScrambleKey(std::string_view key)
{
    if (key.empty())
        return false;
    std::lock_guard guard(KeyLock());
    CurrentKey().assign(key);
    return true;
}

std::string GetPasswordScrambleKey()
{
    std::lock_guard guard(KeyLock());
    return CurrentKey();
}

// The key position starts at the password's length modulo the key length, so the same
// password scrambles differently at different lengths; the reader recovers the length
// from the number of digit groups.
std::string ScramblePassword(std::string_view password)
{
    return ScramblePasswordWithKey(password, GetPasswordScrambleKey());
}

std::string ScramblePasswordWithKey(std::string_view password, std::string_view key)
{
    if (key.empty())
        return {};
    const std::size_t offset = password.size() % key.size();
    std::string stored;
    stored.reserve(password.size() * 3);
    for (std::size_t i = 0; i < password.size(); ++i) {
        // With key "AB" and password "abc" the offset is 3 % 2 = 1, so the first byte is 'B' ^ 'a'
        // = 66 ^ 97 = 35, stored as "035".
        const unsigned value =
            static_cast<unsigned char>(key[(i + offset) % key.size()]) ^ static_cast<unsigned char>(password[i]);
        stored += static_cast<char>('0' + value / 100);
        stored += static_cast<char>('0' + value / 10 % 10);
        stored += static_cast<char>('0' + value % 10);
    }
    return stored;
}

std::string DescramblePassword(std::string_view stored)
{
    return DescramblePasswordWithKey(stored, GetPasswordScrambleKey());
}

std::string DescramblePasswordWithKey(std::string_view stored, std::string_view key)
{
    if (key.empty())
        return {};
    const std::size_t groups = stored.size() / 3;
    const std::size_t offset = groups % key.size();
    std::string password;
    password.reserve(groups);
    for (std::size_t i = 0; i < groups; ++i) {
        const char* group = stored.data() + 3 * i;
        if (!IsDigit(group[0]) || !IsDigit(group[1]) || !IsDigit(group[2]))
            return {};
        // Three digits can reach 999, so the remainder brings the value back to one byte: 300
        // becomes 44.
        const unsigned value = (100u * (group[0] - '0') + 10u * (group[1] - '0') + (group[2] - '0')) % 256;
        const unsigned char byte =
            static_cast<unsigned char>(static_cast<unsigned char>(key[(i + offset) % key.size()]) ^ value);
        // Zero bytes are dropped, so the result can be shorter than the number of groups.
        if (byte != 0)
            password += static_cast<char>(byte);
    }
    return password;
}
