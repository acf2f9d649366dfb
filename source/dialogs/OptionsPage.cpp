/*
 * Turns an OptionPageSpec into a window and moves values between its controls and two maps, one
 * for numbers and one for texts, both keyed by the first id of a field. BuildWindow creates the
 * controls, lets a subclass add its own, pushes the stored values and then runs the enabling rule.
 * UpdateData saves or loads the whole table. A click on a check, radio button or drop-down goes to
 * ApplyRule, which pulls the fields of these kinds, runs the rule and ends in OnChanged.
 */
#include "dialogs/OptionsPage.h"

#include "platform/UserInterfaceHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

void RefuseField(QWidget* field, const QString& message)
{
    platform::ShowMessageBox(message.toStdString(), platform::MB_OK | platform::MB_ICONWARNING);
    if (field) {
        field->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            edit->selectAll();
    }
}

// Keeps a reference to the spec and no copy, so the spec has to outlive the page.
COptionsPage::COptionsPage(const OptionPageSpec& spec) : CSAPrefsSubDlg(spec.templateId), m_Spec(spec) {}

int COptionsPage::Number(int id) const
{
    // A lookup with find leaves the map unchanged; an id without a value reads as 0.
    const auto found = m_Numbers.find(id);
    return found == m_Numbers.end() ? 0 : found->second;
}

QString COptionsPage::Text(int id) const
{
    const auto found = m_Texts.find(id);
    return found == m_Texts.end() ? QString() : found->second;
}

void COptionsPage::Enable(std::initializer_list<int> ids, bool enable)
{
    for (int id : ids) {
        // Ids without a control are passed over, so a rule may name more ids than the table
        // builds.
        if (QWidget* control = Control(id))
            control->setEnabled(enable);
    }
}

namespace {

// A control after its label; `stretch`: the control takes the rest of the row, else it
// keeps its own width and the rest stays empty.
QWidget* AddLabelled(QWidget* parent, QVBoxLayout* layout, const QString& label, QWidget* control, bool stretch = true)
{
    auto* row = new QHBoxLayout;
    if (!label.isEmpty()) {
        auto* text = new QLabel(label, parent);
        // The buddy lets the "&" key of the label move the focus to the control.
        text->setBuddy(control);
        row->addWidget(text);
    }
    row->addWidget(control, stretch ? 1 : 0);
    if (!stretch)
        row->addStretch(1);
    layout->addLayout(row);
    return control;
}

// Room for the digits a number field takes (its length limit, else a few), and no more.
void FitToDigits(QLineEdit& edit, int maxLength)
{
    // One digit more than the limit is measured: a limit of 5 gives room for six zeros, no limit
    // for seven, and limits above 12 count as 12.
    const int digits = maxLength > 0 ? std::min(maxLength, 12) : 6;
    const QMargins margins = edit.textMargins() + edit.contentsMargins();
    edit.setFixedWidth(edit.fontMetrics().horizontalAdvance(QString(digits + 1, QLatin1Char('0'))) + margins.left() +
                       margins.right() + 12);
}

void Tag(QWidget* control, int id) { control->setProperty("controlId", id); }

} // namespace

void COptionsPage::BuildWindow(QWidget* window)
{
    auto* layout = new QVBoxLayout(window);
    QGroupBox* box = nullptr;
    QVBoxLayout* boxLayout = nullptr;
    for (const OptionField& field : m_Spec.fields) {
        QVBoxLayout* target = layout;
        QWidget* parent = window;
        if (!field.group.isEmpty()) {
            // Neighbouring fields with the same group title share a box. A field without a group
            // ends it, so the same title further down starts a second box.
            if (!box || box->title() != field.group) {
                box = new QGroupBox(field.group, window);
                boxLayout = new QVBoxLayout(box);
                layout->addWidget(box);
            }
            target = boxLayout;
            parent = box;
        } else {
            box = nullptr;
        }
        switch (field.control) {
        case FieldControl::List:
        case FieldControl::Value:
            break;
        // Of a doubled "&&" the pattern removes the second mark, so one "&" is still shown.
        case FieldControl::Label: {
            // A text has no access key of its own: "&" marks stand for nothing here.
            auto* text =
                new QLabel(QString(field.labels.value(0)).remove(QRegularExpression(QStringLiteral("&(?!&)"))), parent);
            text->setWordWrap(true);
            target->addWidget(text);
            break;
        }
        case FieldControl::Check: {
            auto* check = new QCheckBox(field.labels.value(0), parent);
            Tag(check, field.ids[0]);
            // The clicked signal comes from the user and not from setChecked, so PushField can set
            // the box without running the rule.
            QObject::connect(check, &QCheckBox::clicked, window, [this] { ApplyRule(); });
            target->addWidget(check);
            break;
        }
        case FieldControl::Radio: {
            // Each group in a frame of its own, so the groups do not exclude each other.
            auto* frame = new QWidget(parent);
            auto* column = new QVBoxLayout(frame);
            column->setContentsMargins(0, 0, 0, 0);
            for (std::size_t index = 0; index < field.ids.size(); ++index) {
                auto* radio = new QRadioButton(field.labels.value(static_cast<int>(index)), frame);
                Tag(radio, field.ids[index]);
                QObject::connect(radio, &QRadioButton::clicked, window, [this] { ApplyRule(); });
                column->addWidget(radio);
            }
            target->addWidget(frame);
            break;
        }
        case FieldControl::DropDown: {
            auto* combo = new QComboBox(parent);
            // The first label is the caption, so item 0 of the combo box is labels[1].
            combo->addItems(field.labels.mid(1));
            Tag(combo, field.ids[0]);
            QObject::connect(combo, &QComboBox::activated, window, [this] { ApplyRule(); });
            AddLabelled(parent, target, field.labels.value(0), combo);
            break;
        }
        default: {
            auto* edit = new QLineEdit(parent);
            Tag(edit, field.ids[0]);
            if (field.control == FieldControl::Password)
                edit->setEchoMode(QLineEdit::Password);
            if (field.maxLength > 0)
                edit->setMaxLength(field.maxLength);
            // Digits alone can be typed, but an empty field passes. Limits on the value are
            // checked in PullField, for Integer fields.
            if (field.numbersOnly)
                edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
            const bool number = field.numbersOnly || field.store == FieldStore::DecimalText ||
                                field.control == FieldControl::Integer || field.control == FieldControl::Unsigned;
            if (number)
                FitToDigits(*edit, field.maxLength);
            AddLabelled(parent, target, field.labels.value(0), edit, !number);
            break;
        }
        }
    }
    // Runs before the values are pushed and the rule is applied: OnChanged needs the extra
    // controls, and values set in BuildExtra still reach the table's controls. The stretch follows
    // so that extra controls stay above the empty space.
    BuildExtra(window, layout);
    layout->addStretch(1);
    // The push has to come before ApplyRule, which pulls from the controls and would otherwise
    // overwrite the stored values with the blank state of new widgets.
    UpdateData(false);
    ApplyRule();
}

void COptionsPage::ApplyRule()
{
    // The rules look only at checks, radio groups and drop-downs, which never refuse.
    for (const OptionField& field : m_Spec.fields) {
        // Text and number fields are left out, so a half-typed number brings up no warning on a
        // click elsewhere. Their input reaches the maps through UpdateData(true).
        if (field.control == FieldControl::Check || field.control == FieldControl::Radio ||
            field.control == FieldControl::DropDown)
            PullField(field);
    }
    if (m_Spec.rule)
        m_Spec.rule(*this);
    OnChanged();
}

bool COptionsPage::UpdateData(bool save)
{
    // Without a window the maps already hold the current values, so there is nothing to move or
    // refuse.
    if (!WindowExists())
        return true;
    for (const OptionField& field : m_Spec.fields) {
        if (field.control == FieldControl::Label || field.control == FieldControl::List ||
            field.control == FieldControl::Value)
            continue;
        // Saving stops at the first refused field. Fields before it are already in the maps, while
        // the refused one and those after it keep their old values.
        if (!save)
            PushField(field);
        else if (!PullField(field))
            return false;
    }
    return true;
}

// Expects a field for which BuildWindow made a control, since the casts are used unchecked.
// Returns false after warning the user, with the stored value unchanged.
bool COptionsPage::PullField(const OptionField& field)
{
    const int id = field.ids[0];
    QWidget* control = Control(id);
    switch (field.control) {
    case FieldControl::Check:
        m_Numbers[id] = qobject_cast<QCheckBox*>(control)->isChecked() ? 1 : 0;
        return true;
    case FieldControl::Radio: {
        // Stays -1 when no button is checked.
        int chosen = -1;
        for (std::size_t index = 0; index < field.ids.size(); ++index) {
            if (qobject_cast<QRadioButton*>(Control(field.ids[index]))->isChecked())
                chosen = static_cast<int>(index);
        }
        m_Numbers[id] = chosen;
        return true;
    }
    case FieldControl::DropDown:
        m_Numbers[id] = qobject_cast<QComboBox*>(control)->currentIndex();
        return true;
    case FieldControl::Integer: {
        // The field is checked as typed: nothing is clamped or wrapped on the way.
        bool ok = false;
        const long long value = qobject_cast<QLineEdit*>(control)->text().trimmed().toLongLong(&ok);
        // A minimum and maximum of 0 mean no range. With 0 to 59 the maximum alone turns the check
        // on: 59 passes and 60 is refused. Empty text has already failed the conversion above.
        const bool ranged = field.minimum != 0 || field.maximum != 0;
        if (!ok || value < INT_MIN || value > INT_MAX) {
            RefuseField(control, QStringLiteral("Please enter an integer."));
            return false;
        }
        if (ranged && (value < field.minimum || value > field.maximum)) {
            RefuseField(
                control,
                QStringLiteral("Please enter an integer between %1 and %2.").arg(field.minimum).arg(field.maximum));
            return false;
        }
        m_Numbers[id] = static_cast<int>(value);
        return true;
    }
    case FieldControl::Unsigned: {
        bool ok = false;
        const unsigned long long value = qobject_cast<QLineEdit*>(control)->text().trimmed().toULongLong(&ok);
        if (!ok || value > UINT_MAX) {
            RefuseField(control, QStringLiteral("Please enter a positive integer."));
            return false;
        }
        // The map holds int, so values above INT_MAX are kept by their bits: 3000000000 is stored
        // as -1294967296, and PushField casts it back to unsigned before showing it.
        m_Numbers[id] = static_cast<int>(static_cast<unsigned>(value));
        return true;
    }
    default:
        // Text is kept as typed, without trimming. Numbers in DecimalText fields take this path
        // too.
        m_Texts[id] = qobject_cast<QLineEdit*>(control)->text();
        return true;
    }
}

void COptionsPage::PushField(const OptionField& field)
{
    const int id = field.ids[0];
    QWidget* control = Control(id);
    switch (field.control) {
    case FieldControl::Check:
        qobject_cast<QCheckBox*>(control)->setChecked(Number(id) != 0);
        break;
    case FieldControl::Radio:
        for (std::size_t index = 0; index < field.ids.size(); ++index) {
            auto* radio = qobject_cast<QRadioButton*>(Control(field.ids[index]));
            // An exclusive button that is checked cannot be unchecked by setChecked(false).
            // Lifting the exclusion for the moment allows a stored -1 to show no button as chosen.
            radio->setAutoExclusive(false);
            radio->setChecked(Number(id) == static_cast<int>(index));
            radio->setAutoExclusive(true);
        }
        break;
    case FieldControl::DropDown:
        qobject_cast<QComboBox*>(control)->setCurrentIndex(Number(id));
        break;
    case FieldControl::Integer:
        qobject_cast<QLineEdit*>(control)->setText(QString::number(Number(id)));
        break;
    case FieldControl::Unsigned:
        qobject_cast<QLineEdit*>(control)->setText(QString::number(static_cast<unsigned>(Number(id))));
        break;
    default:
        qobject_cast<QLineEdit*>(control)->setText(Text(id));
        break;
    }
}
