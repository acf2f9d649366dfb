/*
 * Owns at most one registry handle, where 0 means none. Opening or creating first closes the key
 * held before, so an object can be reused.
 */
#pragma once

#include "platform/Registry.h"

#include <string>
#include <utility>

// An open registry key, closed when the object goes.
class CRegistryKey {
public:
    CRegistryKey() = default;
    ~CRegistryKey() { Close(); }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    // The source is left with 0, so its destructor does not close the handle a second time.
    CRegistryKey(CRegistryKey&& other) noexcept : m_Key(std::exchange(other.m_Key, 0)) {}

    platform::LONG Open(platform::HKEY root, const std::string& path)
    {
        Close();
        return platform::RegOpenKey(root, path, &m_Key);
    }
    platform::LONG Create(platform::HKEY root, const std::string& path)
    {
        Close();
        return platform::RegCreateKeyEx(root, path, &m_Key);
    }
    void Close()
    {
        // The member is zeroed as the handle is passed on, which makes a repeated Close harmless.
        if (m_Key != 0)
            platform::RegCloseKey(std::exchange(m_Key, 0));
    }
    platform::HKEY Get() const { return m_Key; }
    bool IsOpen() const { return m_Key != 0; }

private:
    platform::HKEY m_Key = 0;
};
