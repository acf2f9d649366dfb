// The protocol thread's permanent ident registration: present for the engine's whole life
// when ident is on and not limited to connecting.
#include "EngineTestSupport.h"

#include "SettingsFixture.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "sockets/IdentServer.h"

using namespace enginetest;

namespace {

// Binding to port 0 lets the system pick an unused port, which GetSockName then reads back. The
// result stays 0 if the socket cannot be created.
unsigned FreePort()
{
    CAsyncSocketEx probe;
    std::string address;
    unsigned port = 0;
    if (probe.Create(0, SOCK_STREAM, 0, "127.0.0.1", AF_INET))
        probe.GetSockName(address, port);
    return port;
}

using IdentRegistrationTest = EngineTestOn<testsupport::SettingsFixture>;

TEST_F(IdentRegistrationTest, TheEngineHoldsTheServiceForItsLifeUnlessLimitedToConnecting)
{
    struct Row {
        int useIdent;
        int whenConnectingOnly;
        bool listening;
    };
    const Row rows[] = {{1, 0, true}, {1, 1, false}, {0, 0, false}};
    // Set before an engine starts, since the listener opens during InitApi. A port picked by the
    // system also avoids the standard ident port 113, which may be in use or need extra rights.
    CIdentServer::SetListenPort(FreePort());
    for (const Row& row : rows) {
        CSettingsStore::SetValue(OPTION_USEIDENTSERVER, row.useIdent);
        CSettingsStore::SetValue(OPTION_IDENTWHENCONNECTINGONLY, row.whenConnectingOnly);
        // A new engine for each row, built after the settings are written.
        api_ = std::make_unique<CMorovantaApi>();
        InitApi();
        EXPECT_EQ(CIdentServer::IsListening(AF_INET), row.listening) << row.useIdent << row.whenConnectingOnly;
        api_->Destroy();
        api_.reset();
        EXPECT_FALSE(CIdentServer::IsListening(AF_INET)) << "the service ends with the engine";
    }
    // The port is static and outlives this test, so the usual value is put back.
    CIdentServer::SetListenPort(113);
}

} // namespace
