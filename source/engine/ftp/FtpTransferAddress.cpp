#include "engine/ftp/FtpTransferAddress.h"

#include "engine/ftp/FtpTransferReplies.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "platform/Sockets.h"
#include "sockets/AsyncSocketEx.h"

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace ftptransfer {

namespace {

using Clock = std::chrono::steady_clock;

// How long an answer is used before the name is looked up again: a changed address
// is followed within that time.
constexpr auto kAnswerLifetime = std::chrono::seconds(60);

struct Answer {
    std::shared_future<std::string> address;
    Clock::time_point started;
};

// Answers by family and option text. The look-ups write only their own promises, so
// one that outlives the map (at exit) touches nothing else.
std::mutex g_Lock;
std::map<std::pair<int, std::string>, Answer> g_Answers;

std::string OptionText(int family)
{
    return CSettingsStore::GetText(family == platform::AF_INET ? OPTION_TRANSFERIP : OPTION_TRANSFERIPV6);
}

// The first IPv4 address of `name` in dotted form; "" when there is none.
std::string LookUpIpv4(const std::string& name)
{
    const platform::hostent* host = platform::gethostbyname(name.c_str());
    if (!host || !host->h_addr_list || !host->h_addr_list[0] || host->h_length != 4)
        return "";
    platform::in_addr address{};
    std::memcpy(&address.s_addr, host->h_addr_list[0], 4);
    if (address.s_addr == platform::INADDR_NONE)
        return "";
    return platform::inet_ntoa(address);
}

// The first IPv6 address of `text` in its full text form; "" when there is none.
// `numericOnly` takes only an address text and never asks a name server.
std::string LookUpIpv6(const std::string& text, bool numericOnly)
{
    platform::addrinfo hints{};
    hints.ai_family = platform::AF_INET6;
    hints.ai_socktype = platform::SOCK_STREAM;
    hints.ai_flags = numericOnly ? platform::AI_NUMERICHOST : 0;
    platform::addrinfo* found = nullptr;
    if (platform::getaddrinfo(text.c_str(), "1024", &hints, &found) != 0 || !found)
        return "";
    std::string address;
    unsigned port = 0;
    if (!CAsyncSocketEx::FormatAddress(found->ai_addr, static_cast<int>(found->ai_addrlen), address, port))
        address.clear();
    platform::freeaddrinfo(found);
    return address;
}

std::string LookUp(int family, const std::string& name)
{
    return family == platform::AF_INET ? LookUpIpv4(name) : LookUpIpv6(name, false);
}

// The option's address when it is one, without a look-up.
bool IsAddress(int family, const std::string& text, std::string& address)
{
    if (family == platform::AF_INET) {
        if (FormatPortArgument(text, 0).empty())
            return false;
        address = text;
        return true;
    }
    address = LookUpIpv6(text, true);
    return !address.empty();
}

// Starts a look-up of `name` on a thread of its own; when no thread can be made, looks
// it up here.
std::shared_future<std::string> StartLookUp(int family, const std::string& name)
{
    std::promise<std::string> promise;
    std::shared_future<std::string> answer = promise.get_future().share();
    try {
        std::thread([family, name, promise = std::move(promise)]() mutable {
            promise.set_value(LookUp(family, name));
        }).detach();
    } catch (const std::system_error&) {
        std::promise<std::string> here;
        answer = here.get_future().share();
        here.set_value(LookUp(family, name));
    }
    return answer;
}

bool IsReady(const std::shared_future<std::string>& answer)
{
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The kept answer for the name, or a new look-up when none is kept or the kept one has
// ended and is too old. Holds g_Lock.
std::shared_future<std::string> AnswerFor(int family, const std::string& name)
{
    const auto key = std::make_pair(family, name);
    const auto kept = g_Answers.find(key);
    const Clock::time_point now = Clock::now();
    if (kept != g_Answers.end() && (now - kept->second.started < kAnswerLifetime || !IsReady(kept->second.address)))
        return kept->second.address;
    Answer fresh{StartLookUp(family, name), now};
    g_Answers[key] = fresh;
    return fresh.address;
}

} // namespace

void PrefetchAnnouncedAddress(int family)
{
    const std::string text = OptionText(family);
    std::string address;
    if (text.empty() || IsAddress(family, text, address))
        return;
    std::lock_guard guard(g_Lock);
    AnswerFor(family, text);
}

std::string AnnouncedAddress(int family)
{
    const std::string text = OptionText(family);
    std::string address;
    if (text.empty())
        return "";
    if (IsAddress(family, text, address))
        return address;
    std::shared_future<std::string> answer;
    {
        std::lock_guard guard(g_Lock);
        answer = AnswerFor(family, text);
    }
    return answer.get();
}

void ForgetAnnouncedAddresses()
{
    std::lock_guard guard(g_Lock);
    g_Answers.clear();
}

} // namespace ftptransfer
