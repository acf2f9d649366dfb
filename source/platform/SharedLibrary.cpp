/*
 * Holds at most one dlopen handle: loading closes the previous one first, and freeing resets the
 * handle to null, so a repeated Free or the destructor closes nothing twice.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary::~SharedLibrary() { Free(); }

bool SharedLibrary::Load(const std::string& path)
{
    Free();
    m_pHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr) {
        const char* error = ::dlerror();
        m_Error = error ? error : "cannot load " + path;
        return false;
    }
    m_Error.clear();
    return true;
}

void SharedLibrary::Free()
{
    if (m_pHandle != nullptr)
        ::dlclose(m_pHandle);
    m_pHandle = nullptr;
}

void* SharedLibrary::Symbol(const char* name) const { return m_pHandle ? ::dlsym(m_pHandle, name) : nullptr; }

} // namespace platform
