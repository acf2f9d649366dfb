/*
 * Gives a queue slot its own CMorovantaApi and forwards the slot's calls to it. Init must come
 * first, as it binds the engine to the window and message that take its notifications.
 */
#include "queue/EngineSlot.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "engine/MorovantaApi.h"
#include "engine/Notifications.h"
#include "engine/protocols/ProgramConnections.h"

CEngineSlot::CEngineSlot() : m_pApi(std::make_unique<CMorovantaApi>()) {}

CEngineSlot::~CEngineSlot() = default;

bool CEngineSlot::Init(platform::HWND window, platform::UINT message)
{
    // Done before the engine starts, so the freeing is in place before the first notification can
    // be posted.
    InstallNotificationRecordFreeing(message);
    const int result = m_pApi->Init(window, message, ProgramConnections());
    m_pApi->SetDebugLevel(CSettingsStore::GetNumber(OPTION_DEBUGTRACE) != 0 ? 4 : 0);
    return result == REPLY_OK;
}

int CEngineSlot::Connect(const CServerInfo& server) { return m_pApi->Connect(server); }

int CEngineSlot::FileTransfer(const CTransferFileInfo& transfer) { return m_pApi->FileTransfer(transfer); }

int CEngineSlot::Disconnect() { return m_pApi->Disconnect(); }

int CEngineSlot::Cancel() { return m_pApi->Cancel(); }

// The API answers with reply codes, so this and the next two compare with the expected code to get
// a bool.
bool CEngineSlot::IsConnected() { return m_pApi->IsConnected() == REPLY_OK; }

bool CEngineSlot::IsBusy() { return m_pApi->IsBusy() == REPLY_BUSY; }

bool CEngineSlot::GetCurrentServer(CServerInfo& server) { return m_pApi->GetCurrentServer(server) == REPLY_OK; }
