#include "core/ServerInfo.h"

#include <tuple>

namespace {

// The members that make up a server's identity, in the order that decides the ordering.
// std::string compares its bytes as unsigned values.
auto IdentityOf(const CServerInfo& s)
{
    return std::tie(s.m_Host, s.m_nPort, s.m_User, s.m_Account, s.m_Pass, s.m_nServerType, s.m_nPasvMode,
                    s.m_nTimeZoneOffset, s.m_nUTF8);
}

} // namespace

bool CServerInfo::operator<(const CServerInfo& other) const { return IdentityOf(*this) < IdentityOf(other); }

bool operator==(const CServerInfo& a, const CServerInfo& b)
{
    if (a.m_Host != b.m_Host || a.m_nPort != b.m_nPort || a.m_User != b.m_User || a.m_Account != b.m_Account)
        return false;
    // Anonymous logins send an e-mail address as password; it does not make another server.
    if (a.m_Pass != b.m_Pass && a.m_User != "anonymous")
        return false;
    return a.m_nServerType == b.m_nServerType && a.m_nPasvMode == b.m_nPasvMode &&
           a.m_nTimeZoneOffset == b.m_nTimeZoneOffset && a.m_nUTF8 == b.m_nUTF8;
}

bool operator!=(const CServerInfo& a, const CServerInfo& b) { return !(a == b); }
