#pragma once

#include "core/RemotePath.h"
#include "core/ServerInfo.h"

#include <QComboBox>

#include <memory>

class CEngineCommandQueue;

// The remote path combo box: shows the listed folder and keeps the folders listed on this
// server as its history; a typed or picked path is applied to the current folder (absolute
// texts replace it, relative ones go below it) and listed.
class CRemotePathCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CRemotePathCombo(QWidget* parent = nullptr);
    ~CRemotePathCombo() override;
    void SetCommandQueue(CEngineCommandQueue* queue) { m_pCommandQueue = queue; }

    void SetServer(const CServerInfo& server);
    void SetPath(const CRemotePath& path);
    void OnTextEntered(const QString& text);

private:
    CEngineCommandQueue* m_pCommandQueue = nullptr;
    std::unique_ptr<CServerInfo> m_pServer;
    std::unique_ptr<CRemotePath> m_pPath;
};
