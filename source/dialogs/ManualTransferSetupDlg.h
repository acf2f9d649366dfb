#pragma once

#include "core/RemotePath.h"
#include "core/ServerInfo.h"
#include "core/TransferFileInfo.h"

#include <QDialog>
#include <QString>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

inline constexpr int MANUALTRANSFER_CANCEL = 0;
inline constexpr int MANUALTRANSFER_QUEUE = 1;
inline constexpr int MANUALTRANSFER_NOW = 2;

// One download or upload described by hand: the local file, the remote file, and the
// server of the main connection or one typed in. OK checks every field and leaves the
// complete transfer in m_TransferFile.
class CManualTransferSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CManualTransferSetupDlg(QWidget* parent = nullptr);

    // Runs the dialog; after OK the transfer goes into `result`, else it is left alone.
    int Show(CTransferFileInfo* result, const CServerInfo* currentServer, const std::string& localFolder,
             const CRemotePath& currentPath);

    int m_nDirection = -1; // 0 download, 1 upload
    QString m_LocalFile;
    QString m_RemoteFile;
    int m_nServerChoice = -1; // 0 the current server, 1 the one typed in
    QString m_Host;
    QString m_Port;
    int m_nLogontype = -1; // 0 anonymous, 1 normal
    bool m_bBypassProxy = false;
    QString m_User;
    QString m_Pass;
    bool m_bStartNow = false;

    std::optional<CServerInfo> m_pCurrentServer;
    std::string m_LocalFolder;
    CRemotePath m_CurrentPath;
    CTransferFileInfo m_TransferFile;

    QLineEdit* Field(int controlId) const;
    QRadioButton* Radio(int controlId) const;
    QComboBox* ServerTypeCombo() const { return m_pServerType; }
    QCheckBox* StartNowBox() const { return m_pStartNow; }

    void OnInitDialog();
    void UpdateControls();

public slots:
    void accept() override;

private:
    void PullControls();
    void PushControls();
    bool Refuse(unsigned int textId, int controlId, unsigned int icon);
    bool CheckLocalFile(std::string& local);
    int ChosenServerType() const;
    bool CheckRemoteFile(std::string& local);
    bool CheckServer();

    QButtonGroup* m_pDirection = nullptr;
    QButtonGroup* m_pServerChoice = nullptr;
    QButtonGroup* m_pLogontype = nullptr;
    QComboBox* m_pServerType = nullptr;
    QCheckBox* m_pBypass = nullptr;
    QCheckBox* m_pStartNow = nullptr;
};
