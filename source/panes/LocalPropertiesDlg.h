#pragma once

#include <QDialog>

#include <string>

class QFormLayout;

// The properties of one local file, folder or mounted file system: name, type, place,
// size, times, access rights and owner, read from the file system when the dialog is made.
// Linux desktops share no properties dialog that a program can ask for, so the local
// list shows this one of its own.
class CLocalPropertiesDlg : public QDialog {
    Q_OBJECT
public:
    // `path` is a byte path as the file system spells it; `typeName` the list's type text.
    CLocalPropertiesDlg(const std::string& path, const QString& typeName, QWidget* parent = nullptr);

    // The text shown for a field ("Name:", "Size:", ...), "" when the dialog has none.
    QString Field(const QString& label) const;

private:
    void AddField(const QString& label, const QString& value);

    QFormLayout* m_pFields;
};
