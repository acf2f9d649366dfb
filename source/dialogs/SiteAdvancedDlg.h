#pragma once

#include <QDialog>
#include <QString>

class CSiteEntry;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

// The less common settings of one site, edited in its record: the default local and remote
// folders, the passive-mode choice, the server's time-zone offset and the UTF-8 mode. OK
// changes the record in place; Cancel leaves it as it was.
class CSiteAdvancedDlg : public QDialog {
    Q_OBJECT
public:
    // The record must stay alive while the dialog runs.
    explicit CSiteAdvancedDlg(CSiteEntry* site, QWidget* parent = nullptr);

    int DoModal();
    void OpenModeless();
    QWidget* Control(int id) const;

    QString m_LocalDir;
    QString m_RemoteDir;
    int m_nPasvMode = -1;
    int m_nTimeZoneHours = 0;
    int m_nTimeZoneMinutes = 0;
    int m_nUTF8 = 0;

    // A local folder as stored: every backslash a slash, exactly one trailing slash.
    static QString NormalizeLocalFolder(const QString& folder);

public slots:
    void accept() override;

private:
    void Build();
    void OnInitDialog();
    void OnBrowse();
    void PushControls();
    bool PullControls();

    CSiteEntry* m_pSite;
    QLabel* m_pCaption = nullptr;
    QLineEdit* m_pLocalDir = nullptr;
    QLineEdit* m_pRemoteDir = nullptr;
    QRadioButton* m_pPasv[3] = {};
    QLineEdit* m_pHours = nullptr;
    QLineEdit* m_pMinutes = nullptr;
    QComboBox* m_pUTF8 = nullptr;
};
