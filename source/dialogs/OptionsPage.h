#pragma once

#include "dialogs/SAPrefsDlg.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

class QVBoxLayout;

// How one control of an option page shows its value.
enum class FieldControl {
    Check,    // 0 or 1
    Radio,    // index of the chosen button in `ids`, -1 when none
    Text,     // free text
    Password, // free text, shown masked
    Integer,  // whole number; other text is refused when the page is pulled
    Unsigned, // whole number from 0
    DropDown, // index of the chosen item of `labels`
    Label,    // an explanatory text, no value
    List,     // a list a page builds itself; its option text is kept as loaded
    Value,    // a number a page keeps without a control of the table
};

// How the value is kept in the option behind it.
enum class FieldStore {
    None,        // not an option (an entry field, a text)
    Plain,       // copied unchanged
    Inverted,    // the option says "hide", the control says "show"
    DecimalText, // a number kept as text in the control
    NotZero,     // the control is 1 when the option is not 0
    Scrambled,   // a password: the option holds its scrambled form
    Hours,       // parts of a time in seconds
    Minutes,
    Seconds,
    ShownWhenBitClear, // one "hide" bit (`bit`) of the option shown as a "show" check
    SetWhenNotEmpty,   // a check that is set when the text option is not empty
};

// One control of a page: its program ids, its kind, its labels and its option.
struct OptionField {
    std::vector<int> ids;
    FieldControl control = FieldControl::Label;
    QStringList labels; // the label, or one per radio button or drop-down item
    int option = 0;
    FieldStore store = FieldStore::Plain;
    int bit = 0;       // ShownWhenBitClear
    int maxLength = 0; // text fields, 0 for no limit
    bool numbersOnly = false;
    int minimum = 0, maximum = 0; // Integer fields with a range check (both 0: none)
    QString group;                // the frame the control sits in, empty for none
};

class COptionsPage;
using EnableRule = void (*)(COptionsPage& page);

// What a page is: its template id, title string and fields, and the rule that enables its
// controls (run when the page opens and after every click on it).
struct OptionPageSpec {
    unsigned int templateId;
    unsigned int titleId;
    std::vector<OptionField> fields;
    EnableRule rule = nullptr;
};

// An option page built from its spec. Values live by the first control id of each field,
// so they exist before the page window does and after it is gone.
class COptionsPage : public CSAPrefsSubDlg {
public:
    explicit COptionsPage(const OptionPageSpec& spec);

    bool UpdateData(bool save) override;

    int Number(int id) const;
    QString Text(int id) const;
    void SetNumber(int id, int value) { m_Numbers[id] = value; }
    void SetText(int id, const QString& value) { m_Texts[id] = value; }
    // Enables the controls with these ids (each radio button by its own id).
    void Enable(std::initializer_list<int> ids, bool enable);
    // Runs the enabling rule on the values as the controls show them now.
    void ApplyRule();

    const OptionPageSpec& Spec() const { return m_Spec; }

protected:
    void BuildWindow(QWidget* window) override;
    // Room for controls of a page's own beyond its table.
    virtual void BuildExtra(QWidget*, QVBoxLayout*) {}
    // After the enabling rule; the place for controls of a page's own.
    virtual void OnChanged() {}

private:
    bool PullField(const OptionField& field);
    void PushField(const OptionField& field);

    const OptionPageSpec& m_Spec;
    std::map<int, int> m_Numbers;
    std::map<int, QString> m_Texts;
};

// Shows a warning and puts the focus on `field`.
void RefuseField(QWidget* field, const QString& message);
