/*
 * Builds a proxy layer from the stored settings, or returns null when the given type is outside
 * the known proxy range.
 */
#include "engine/ProxyOptions.h"

#include "core/OptionTable.h"
#include "core/PasswordStore.h"
#include "core/SettingsStore.h"
#include "sockets/ProxyLayer.h"

std::unique_ptr<CProxyLayer> MakeProxyLayerFromOptions(int proxyType)
{
    if (proxyType < PROXY_SOCKS4 || proxyType > PROXY_HTTP11)
        return nullptr;
    auto layer = std::make_unique<CProxyLayer>();
    const std::string host = CSettingsStore::GetText(OPTION_PROXYHOST);
    const auto port = static_cast<unsigned>(CSettingsStore::GetNumber(OPTION_PROXYPORT));
    // Only these two types are given a login; a SOCKS4 proxy gets host and port alone even when
    // the logon option is set.
    const bool carriesLogin = proxyType == PROXY_SOCKS5 || proxyType == PROXY_HTTP11;
    if (carriesLogin && CSettingsStore::GetNumber(OPTION_PROXYUSELOGON)) {
        layer->SetProxy(proxyType, host, port, CSettingsStore::GetText(OPTION_PROXYUSER),
                        CPasswordStore::OptionPassword(OPTION_PROXYPASS));
    } else {
        layer->SetProxy(proxyType, host, port);
    }
    return layer;
}
