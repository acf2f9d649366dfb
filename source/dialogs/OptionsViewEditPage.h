#pragma once

#include "dialogs/OptionsPage.h"

class QPlainTextEdit;

// The file associations for viewing and editing: shown one per line ("ext program", the
// extension quoted when it holds a blank), stored as "ext;program;ext;program" in which a
// ";" that belongs to a text is written as "; ".
QString AssociationLinesFromStored(const QString& stored);
QString StoredFromAssociationLines(const QString& lines);

class COptionsViewEditPage : public COptionsPage {
public:
    COptionsViewEditPage();

    // The stored form of the lines as the page shows them (the page must have been made).
    QString StoredAssociations() const;
    void RebuildStoredText();

protected:
    void BuildExtra(QWidget* window, QVBoxLayout* layout) override;

private:
    void OnBrowse();
    QPlainTextEdit* m_pLines = nullptr;
};
