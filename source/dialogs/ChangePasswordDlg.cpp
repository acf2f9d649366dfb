/*
 * Builds a form with three entry fields and mirrors their text in the dialog's strings. An edit in
 * one of the fields runs Pull, which copies all three and decides whether OK can be pressed. The
 * caller reads the strings after the dialog was accepted.
 */
#include "dialogs/ChangePasswordDlg.h"

#include "dialogs/SmallDialogParts.h"

#include <QLabel>
#include <QVBoxLayout>

CChangePasswordDlg::CChangePasswordDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ChangePasswordDlg"));
    auto* column = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("Using this dialog you can change the password required for this account on "
                                  "this server.\nThis feature is not available on every server."),
                   this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* hint = new QLabel(QStringLiteral("Please enter your old password for confirmation that you are allowed to "
                                           "change the password and enter the new password an confirm it."),
                            this);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto* form = new QFormLayout();
    m_pOld = dialogparts::AddField(this, form, QStringLiteral("&Old password:"), 1156, true);
    m_pNew = dialogparts::AddField(this, form, QStringLiteral("&New password:"), 1154, true);
    m_pConfirm = dialogparts::AddField(this, form, QStringLiteral("&Confirm new password:"), 1155, true);
    column->addLayout(form);
    m_pOk = dialogparts::AddOkCancel(this, column);
    // The fields start empty and Pull runs only on a change, so OK has to be switched off here.
    m_pOk->setEnabled(false);
    for (QLineEdit* field : {m_pOld, m_pNew, m_pConfirm})
        connect(field, &QLineEdit::textChanged, this, &CChangePasswordDlg::Pull);
}

// Gives null for an id that none of the three fields carries.
QLineEdit* CChangePasswordDlg::Field(int controlId) const
{
    for (QLineEdit* field : {m_pOld, m_pNew, m_pConfirm}) {
        if (field->property("controlId").toInt() == controlId)
            return field;
    }
    return nullptr;
}

// The members follow the typing, so they hold the typed text even when the dialog is cancelled.
void CChangePasswordDlg::Pull()
{
    m_OldPass = m_pOld->text();
    m_NewPass = m_pNew->text();
    m_NewPass2 = m_pConfirm->text();
    // Two empty new passwords would be equal, so emptiness is tested separately.
    m_pOk->setEnabled(!m_OldPass.isEmpty() && !m_NewPass.isEmpty() && m_NewPass2 == m_NewPass);
}
