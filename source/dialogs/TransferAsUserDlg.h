#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The account to transfer the selected files and folders as. OK is enabled once a user
// name is given; the password may stay empty.
class CTransferAsUserDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTransferAsUserDlg(QWidget* parent = nullptr);

    QString m_Pass;
    bool m_bTransferNow = false;
    QString m_User;

    QLineEdit* UserField() const { return m_pUser; }
    QLineEdit* PasswordField() const { return m_pPass; }
    QCheckBox* TransferNowBox() const { return m_pNow; }
    QPushButton* OkButton() const { return m_pOk; }

public slots:
    void accept() override;

private:
    QLineEdit* m_pUser = nullptr;
    QLineEdit* m_pPass = nullptr;
    QCheckBox* m_pNow = nullptr;
    QPushButton* m_pOk = nullptr;
};
