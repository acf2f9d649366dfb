/*
 * Decides whether a host is on the semicolon-separated list of Kerberos servers. IsGssServerHost
 * checks the setting, finds the canonical name and passes it to IsGssEnabledServer, which lowers
 * both texts and tests the entries in turn until one matches.
 */
#include "core/GssServerList.h"

#include <algorithm>
#include <cctype>
#include <netdb.h>

#include "core/OptionTable.h"
#include "core/SettingsStore.h"

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool MatchesEntry(const std::string& host, const std::string& entry)
{
    // An empty entry, as in ";;", would otherwise match a host name that ends with a dot.
    if (entry.empty())
        return false;
    if (host == entry)
        return true;
    if (host.size() <= entry.size())
        return false;
    // For "ftp.example.org" and "example.org" this is 15 - 11 - 1 = 3, the dot; "badexample.org"
    // has 'd' at 2 and fails. The length check above keeps the subtraction from wrapping.
    const size_t dot = host.size() - entry.size() - 1;
    return host[dot] == '.' && host.compare(dot + 1, std::string::npos, entry) == 0;
}

} // namespace

bool IsGssEnabledServer(const std::string& host, const std::string& serverList)
{
    const std::string lowerHost = Lower(host);
    const std::string list = Lower(serverList);
    size_t start = 0;
    for (size_t end = list.find(';'); end != std::string::npos; end = list.find(';', start)) {
        if (MatchesEntry(lowerHost, list.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

bool IsGssServerHost(const std::string& host)
{
    // Tested first, so that no blocking look-up happens while the option is off.
    if (CSettingsStore::GetNumber(OPTION_USEGSS) == 0)
        return false;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    std::string name = host;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        if (found->ai_canonname != nullptr)
            name = found->ai_canonname;
        ::freeaddrinfo(found);
    }
    return IsGssEnabledServer(name, CSettingsStore::GetText(OPTION_GSSENABLEDSERVERS));
}
