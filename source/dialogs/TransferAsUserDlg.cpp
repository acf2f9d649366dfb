/*
 * Asks for the account to use for a transfer and whether to start it at once, and keeps the
 * answers in member fields. The OK button follows the user field, and accept copies all three
 * inputs.
 */
#include "dialogs/TransferAsUserDlg.h"

#include "dialogs/SmallDialogParts.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

CTransferAsUserDlg::CTransferAsUserDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TransferAsUserDlg"));
    setWindowTitle(QStringLiteral("Transfer as..."));
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Please enter the username and password for the account that should be "
                                            "used to transfer the selected files and folders."),
                             this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* form = new QFormLayout();
    m_pUser = dialogparts::AddField(this, form, QStringLiteral("&User:"), 1206, false);
    m_pPass = dialogparts::AddField(this, form, QStringLiteral("&Password:"), 1127, true);
    column->addLayout(form);
    m_pNow = new QCheckBox(QStringLiteral("&Transfer now"), this);
    m_pNow->setProperty("controlId", 1196);
    column->addWidget(m_pNow);
    m_pOk = dialogparts::AddOkCancel(this, column);
    // The user field starts empty, so OK starts disabled; textChanged enables it with the first
    // character. An empty password does not block OK.
    m_pOk->setEnabled(false);
    connect(m_pUser, &QLineEdit::textChanged, this, [this](const QString& user) {
        // Kept in step while typing, so m_User can hold text even after a cancel, unlike m_Pass
        // and m_bTransferNow, which only accept sets.
        m_User = user;
        m_pOk->setEnabled(!m_User.isEmpty());
    });
}

void CTransferAsUserDlg::accept()
{
    m_User = m_pUser->text();
    m_Pass = m_pPass->text();
    m_bTransferNow = m_pNow->isChecked();
    QDialog::accept();
}
