#pragma once

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

// Pieces the small dialogs share: an edit field with its program id and the OK/Cancel row.
namespace dialogparts {

inline QLineEdit* AddField(QWidget* dialog, QFormLayout* form, const QString& label, int controlId, bool password)
{
    auto* field = new QLineEdit(dialog);
    field->setProperty("controlId", controlId);
    if (password)
        field->setEchoMode(QLineEdit::Password);
    form->addRow(label, field);
    return field;
}

// Adds "&OK" (id 1, default) and "&Cancel" (id 2) wired to the dialog; returns OK.
template <typename Dialog>
QPushButton* AddOkCancel(Dialog* dialog, QLayout* layout)
{
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setProperty("controlId", 1);
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)->setProperty("controlId", 2);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &Dialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &Dialog::reject);
    layout->addWidget(buttons);
    return ok;
}

} // namespace dialogparts
