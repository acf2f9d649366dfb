/*
 * Asks for one line of text, with the caption, prompt and masking taken from the members. Build
 * creates the controls once; OnInit fills them each time the dialog is opened. The text is copied
 * to m_String on each change, and accept has the last word on whether it may be used.
 */
#include "dialogs/InputDlg.h"

#include "ResourceText.h"
#include "dialogs/SmallDialogParts.h"
#include "platform/UserInterfaceHooks.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CInputDlg::CInputDlg(unsigned int captionId, unsigned int promptId, char passwordChar, QWidget* parent)
    : CInputDlg(captionId, resources::Text(promptId), passwordChar, parent)
{}

CInputDlg::CInputDlg(unsigned int captionId, const QString& prompt, char passwordChar, QWidget* parent)
    : QDialog(parent), m_Caption(resources::Text(captionId)), m_Prompt(prompt), m_chPassword(passwordChar)
{
    setObjectName(QStringLiteral("InputDlg"));
    Build();
}

void CInputDlg::Build()
{
    auto* column = new QVBoxLayout(this);
    m_pPrompt = new QLabel(this);
    m_pPrompt->setProperty("controlId", 1192);
    m_pPrompt->setWordWrap(true);
    m_pEdit = new QLineEdit(this);
    m_pEdit->setProperty("controlId", 1021);
    column->addWidget(m_pPrompt);
    column->addWidget(m_pEdit);
    m_pOk = dialogparts::AddOkCancel(this, column);
    connect(m_pEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        // m_String changes while typing, so after Cancel it holds the typed text, not the
        // caller's.
        m_String = text;
        UpdateOk();
    });
    setMinimumWidth(340);
}

void CInputDlg::OnInit()
{
    m_pEdit->setText(m_String);
    setWindowTitle(m_Caption);
    // A nonzero character only switches masking on; it is not itself the character shown.
    m_pEdit->setEchoMode(m_chPassword != 0 ? QLineEdit::Password : QLineEdit::Normal);
    m_pPrompt->setText(m_Prompt);
    // Called directly because an empty m_String in an empty field sends no textChanged.
    UpdateOk();
    if (m_nSelStart != -1) {
        // Comes after setText, which clears a selection. Start 0 and end 4 select four characters;
        // start -1 selects nothing.
        m_pEdit->setSelection(m_nSelStart, m_nSelEnd - m_nSelStart);
        m_pEdit->setFocus();
    }
}

void CInputDlg::UpdateOk() { m_pOk->setEnabled(m_chPassword != 0 || !m_String.isEmpty()); }

int CInputDlg::DoModal()
{
    OnInit();
    return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

void CInputDlg::OpenModeless()
{
    OnInit();
    show();
}

void CInputDlg::accept()
{
    m_String = m_pEdit->text();
    // A masked entry has OK enabled without text, so the empty case is caught here.
    if (m_String.isEmpty()) {
        platform::ShowMessageBox(resources::LoadString(resources::text::kEnterAString),
                                 platform::MB_ICONWARNING | platform::MB_OK);
        return;
    }
    QDialog::accept();
}
