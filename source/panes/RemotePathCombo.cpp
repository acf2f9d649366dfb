/*
 * Turns a typed or picked path into a list command: OnTextEntered resolves the text against the
 * path from SetPath and the server from SetServer, then asks the queue to list the result.
 */
#include "panes/RemotePathCombo.h"

#include "engine/EngineTypes.h"
#include "session/EngineCommandQueue.h"
#include "panes/RemoteListCtrl.h"

#include <QLineEdit>

CRemotePathCombo::CRemotePathCombo(QWidget* parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("RemotePathCombo"));
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert); // the frame adds listed paths, sorted
    connect(this, &QComboBox::textActivated, this, [this](const QString& text) { OnTextEntered(text); });
}

CRemotePathCombo::~CRemotePathCombo() = default;

void CRemotePathCombo::SetServer(const CServerInfo& server)
{
    // The history belongs to one server, so another server empties it.
    if (!m_pServer)
        m_pServer = std::make_unique<CServerInfo>(server);
    else if (*m_pServer != server)
        clear();
    *m_pServer = server;
}

void CRemotePathCombo::SetPath(const CRemotePath& path) { m_pPath = std::make_unique<CRemotePath>(path); }

void CRemotePathCombo::OnTextEntered(const QString& text)
{
    if (!m_pServer)
        return;
    // Works on a copy, so after a bad path or a refused command m_pPath still holds the old folder
    // to put back.
    CRemotePath path = m_pPath ? *m_pPath : CRemotePath(m_pServer->m_nServerType);
    std::string typed = text.toStdString();
    if (path.ChangePath(typed)) {
        setEditText(QString::fromStdString(path.GetPath()));
        if (m_pCommandQueue != nullptr && m_pCommandQueue->ListPath(path, LIST_USE_CACHE, false))
            return;
    }
    setEditText(m_pPath ? QString::fromStdString(m_pPath->GetPath()) : QString());
    panes::WarningBeep();
}
