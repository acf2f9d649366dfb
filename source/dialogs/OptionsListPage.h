#pragma once

#include "dialogs/OptionsPage.h"

class QListWidget;
class QLineEdit;
class QPushButton;

// The ids and rules of a page's list of names (GSS servers, ASCII file types).
struct NameListSpec {
    int listId;
    int entryId;
    int addId;
    int removeId;
    int gateId;     // a check that must be set for the list to be edited, 0 for none
    bool upperCase; // names are added in upper case, else in lower case
};

// An option page with a sorted list of names edited through an entry field, Add and
// Remove. The names are kept as one text, each followed by ";".
class COptionsListPage : public COptionsPage {
public:
    COptionsListPage(const OptionPageSpec& spec, NameListSpec list);

    // Rebuilds the stored text from the list when the page emptied it on opening.
    void RebuildStoredText();
    QStringList Names() const;

protected:
    void BuildExtra(QWidget* window, QVBoxLayout* layout) override;
    void OnChanged() override;

private:
    bool Gate() const;
    void UpdateAdd();
    void UpdateRemove();
    void OnAdd();
    void OnRemove();

    NameListSpec m_List;
    QListWidget* m_pList = nullptr;
    QLineEdit* m_pEntry = nullptr;
    QPushButton* m_pAdd = nullptr;
    QPushButton* m_pRemove = nullptr;
};
