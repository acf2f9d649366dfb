#pragma once

#include <string>

// A shared library loaded at run time (dlopen), the stand-in for LoadLibrary and
// GetProcAddress. Closed when the object goes.
namespace platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library at `path`, closing one loaded before; false with Error() set.
    bool Load(const std::string& path);
    void Free();
    bool IsLoaded() const { return m_pHandle != nullptr; }
    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    const std::string& Error() const { return m_Error; }

private:
    void* m_pHandle = nullptr;
    std::string m_Error;
};

} // namespace platform
