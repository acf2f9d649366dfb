// A stand-in for the GSS helper library with a visible "protection", for the tests of the GSS
// layer's framing: a protected line is "632 " and the text, a command "ENC " and the text, a
// block "TOK:" and the bytes. Anything else does not verify. DoClientAuth asks for "AUTH TEST"
// with a plain reply; a 334 reply authenticates. The last reply given to ProcessReply is
// kept for the tests (FakeLastReply).

#include <cstdint>
#include <cstring>
#include <string>

#include "core/GssLibraryInterface.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

gsslib::Callback g_Callback = nullptr;
void* g_Layer = nullptr;
std::string g_LastReply;

} // namespace

FAKE_EXPORT int InitGSS(std::int32_t* cell, gsslib::Callback callback, void* layer, int)
{
    g_Callback = callback;
    g_Layer = layer;
    *cell = 7;
    return 1;
}

FAKE_EXPORT void KillGSS(std::int32_t* cell) { *cell = 0; }

FAKE_EXPORT int DoClientAuth(std::int32_t* cell, const char*, const void*, const void*, int, int)
{
    if (*cell != 7)
        return 0;
    g_Callback(g_Layer, gsslib::GSS_CALLBACK_SEND_COMMAND, "AUTH TEST", nullptr);
    return gsslib::kAuthContinues;
}

FAKE_EXPORT int ProcessReply(std::int32_t*, const char* reply)
{
    g_LastReply = reply;
    return std::strncmp(reply, "334", 3) == 0 ? gsslib::kAuthenticated : 0;
}

FAKE_EXPORT int EncryptMessage(std::int32_t* cell, char* text, char*)
{
    if (*cell != 7)
        return 0;
    std::string line = std::string("ENC ") + text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::memcpy(text, line.c_str(), line.size() + 1);
    return 1;
}

FAKE_EXPORT int DecryptMessage(std::int32_t* cell, char* line, char*)
{
    if (*cell != 7 || std::strncmp(line, "632 ", 4) != 0)
        return 0;
    std::memmove(line, line + 4, std::strlen(line + 4) + 1);
    return 1;
}

FAKE_EXPORT int EncryptData(std::int32_t* cell, char* data, int length, char*)
{
    if (*cell != 7)
        return 0;
    const std::uint32_t size = static_cast<std::uint32_t>(length) + 4;
    std::memmove(data + 8, data, static_cast<std::size_t>(length));
    data[0] = static_cast<char>(size >> 24);
    data[1] = static_cast<char>(size >> 16);
    data[2] = static_cast<char>(size >> 8);
    data[3] = static_cast<char>(size);
    std::memcpy(data + 4, "TOK:", 4);
    return length + 8;
}

FAKE_EXPORT int DecryptData(std::int32_t* cell, char* block, int length, char*)
{
    if (*cell != 7 || length < 4 || std::memcmp(block, "TOK:", 4) != 0)
        return -1;
    std::memmove(block, block + 4, static_cast<std::size_t>(length - 4));
    return length - 4;
}

FAKE_EXPORT int GetUserFromKrbTicket(std::int32_t*, char* user)
{
    std::strcpy(user, "ticketuser");
    return 1;
}

FAKE_EXPORT int ProcessCommand(std::int32_t*, char*) { return 0; }

FAKE_EXPORT const char* FakeLastReply() { return g_LastReply.c_str(); }
