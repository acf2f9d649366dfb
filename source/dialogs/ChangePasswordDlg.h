#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// Asks for the old password and the new one twice. OK is enabled exactly when the old and
// the new password are given and the confirmation equals the new one.
class CChangePasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit CChangePasswordDlg(QWidget* parent = nullptr);

    QString m_NewPass2;
    QString m_OldPass;
    QString m_NewPass;

    QLineEdit* Field(int controlId) const;
    QPushButton* OkButton() const { return m_pOk; }

private:
    void Pull();

    QLineEdit* m_pOld = nullptr;
    QLineEdit* m_pNew = nullptr;
    QLineEdit* m_pConfirm = nullptr;
    QPushButton* m_pOk = nullptr;
};
