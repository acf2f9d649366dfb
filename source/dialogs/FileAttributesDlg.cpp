/*
 * Keeps nine permission boxes and an octal text field showing the same permissions. The caller
 * fills the members, OnInit copies them to the controls, and from then on a click on a box
 * rewrites the text while typing in the text sets the boxes. Both directions listen only to
 * signals of user actions, so neither sets off the other. accept copies the boxes back to the
 * members.
 */
#include "dialogs/FileAttributesDlg.h"

#include "dialogs/SmallDialogParts.h"
#include "platform/UserInterfaceHooks.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

struct BoxSpec {
    const char* text;
    int controlId;
};

const char* const kGroupTitles[3] = {"Owner permissions", "Group permissions", "Public permissions"};
// Three boxes for each title above, in the order read, write, execute. The constructor, States and
// the octal conversion all rely on index = group * 3 + kind.
const BoxSpec kBoxes[9] = {
    {"&Read", 1124},    {"&Write", 1125}, {"&Execute", 1123}, {"Re&ad", 1046},    {"W&rite", 1047},
    {"E&xecute", 1045}, {"Rea&d", 1136},  {"Wr&ite", 1137},   {"Exec&ute", 1135},
};

// Member values are 1 for on, 2 for leave as it is and 0 for off; CheckStateOf is the inverse and
// takes an unknown value as off.
int StateOf(const QCheckBox* box)
{
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    default:
        return 0;
    }
}

Qt::CheckState CheckStateOf(int state)
{
    return state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

// A click turns a clear box on, an on box (with several files) to "leave as it is", and
// that back to clear.
class PermissionBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Qt's own cycle for a tristate box goes from clear to partial to checked, so the order is set
    // here.
    void nextCheckState() override
    {
        if (checkState() == Qt::Unchecked)
            setCheckState(Qt::Checked);
        else if (checkState() == Qt::Checked && isTristate())
            setCheckState(Qt::PartiallyChecked);
        else
            setCheckState(Qt::Unchecked);
    }
};

} // namespace

CFileAttributesDlg::CFileAttributesDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FileAttributesDlg"));
    setWindowTitle(QStringLiteral("Change File Attributes"));
    auto* column = new QVBoxLayout(this);
    m_pText = new QLabel(this);
    m_pText->setProperty("controlId", 1192);
    m_pText->setWordWrap(true);
    m_pText->setMinimumHeight(2 * m_pText->fontMetrics().height());
    column->addWidget(m_pText);
    for (int group = 0; group < 3; ++group) {
        auto* box = new QGroupBox(QString::fromLatin1(kGroupTitles[group]), this);
        auto* row = new QHBoxLayout(box);
        for (int kind = 0; kind < 3; ++kind) {
            const BoxSpec& spec = kBoxes[group * 3 + kind];
            auto* check = new PermissionBox(QString::fromLatin1(spec.text), box);
            check->setProperty("controlId", spec.controlId);
            m_Boxes[group * 3 + kind] = check;
            row->addWidget(check);
            // clicked comes only from the user; setCheckState in OnInit and OnChangeNumeric does
            // not emit it.
            connect(check, &QCheckBox::clicked, this, &CFileAttributesDlg::UpdateNumericValue);
        }
        column->addWidget(box);
    }
    auto* numericRow = new QHBoxLayout();
    numericRow->addWidget(new QLabel(QStringLiteral("Numeric value:"), this));
    m_pNumeric = new QLineEdit(this);
    m_pNumeric->setProperty("controlId", 1059);
    m_pNumeric->setMaxLength(4);
    numericRow->addWidget(m_pNumeric);
    numericRow->addWidget(new QLabel(QStringLiteral("(x = attribute not the same for all selected files)"), this));
    column->addLayout(numericRow);
    auto* note = new QLabel(QStringLiteral("Please note that not all servers understand this command. This command is "
                                           "mostly used by UNIX servers."),
                            this);
    note->setWordWrap(true);
    column->addWidget(note);
    m_pOk = dialogparts::AddOkCancel(this, column);
    connect(m_pNumeric, &QLineEdit::textEdited, this, &CFileAttributesDlg::OnChangeNumeric);
}

// Pointers to the members in the same order as m_Boxes, so OnInit and accept can walk both with
// one index.
std::array<int*, 9> CFileAttributesDlg::States()
{
    return {&m_nOwnerRead,    &m_nOwnerWrite, &m_nOwnerExecute, &m_nGroupRead,    &m_nGroupWrite,
            &m_nGroupExecute, &m_nPublicRead, &m_nPublicWrite,  &m_nPublicExecute};
}

void CFileAttributesDlg::OnInit()
{
    m_pText->setText(m_Text);
    const std::array<int*, 9> states = States();
    for (int index = 0; index < 9; ++index) {
        // Any count other than 1, the initial 0 included, offers the third state.
        m_Boxes[index]->setTristate(m_nFileCount != 1);
        m_Boxes[index]->setCheckState(CheckStateOf(*states[index]));
    }
    // The text goes in first because UpdateNumericValue takes a leading fourth digit from the
    // field; the other three are worked out from the boxes.
    m_pNumeric->setText(m_Numeric);
    UpdateNumericValue();
}

int CFileAttributesDlg::DoModal()
{
    OnInit();
    return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

void CFileAttributesDlg::OpenModeless()
{
    OnInit();
    show();
}

// Rebuilds the last three digits from the boxes. With "0755" in the field, clearing owner write
// gives 4 + 0 + 1 = 5 and the text becomes "0555".
void CFileAttributesDlg::UpdateNumericValue()
{
    m_Numeric = m_pNumeric->text();
    QString digits;
    for (int group = 0; group < 3; ++group) {
        int value = 0;
        bool mixed = false;
        for (int kind = 0; kind < 3; ++kind) {
            const int state = StateOf(m_Boxes[group * 3 + kind]);
            mixed = mixed || state == 2;
            // Read counts 4, write 2 and execute 1, as kind runs from 0 to 2.
            value += (state == 1 ? 1 : 0) << (2 - kind);
        }
        // One undecided box turns the digit of its whole group into "x".
        digits += mixed ? QStringLiteral("x") : QString::number(value);
    }
    if (m_Numeric.size() == 4)
        digits.prepend(m_Numeric.front());
    m_Numeric = digits;
    m_pNumeric->setText(m_Numeric);
    // Digits made from the boxes are well formed, so OK comes back even if the text was refused
    // before.
    m_pOk->setEnabled(true);
}

// Half-typed text only disables OK and leaves the boxes alone. The early return also guarantees
// the three characters that the loop below indexes.
void CFileAttributesDlg::OnChangeNumeric()
{
    m_Numeric = m_pNumeric->text();
    const QString last = m_Numeric.right(3);
    bool valid = m_Numeric.size() >= 3;
    for (QChar c : last)
        valid = valid && (c == 'x' || (c >= '0' && c <= '7'));
    m_pOk->setEnabled(valid);
    if (!valid)
        return;
    for (int group = 0; group < 3; ++group) {
        const QChar c = last[group];
        for (int kind = 0; kind < 3; ++kind) {
            QCheckBox* box = m_Boxes[group * 3 + kind];
            if (c == 'x') {
                // "x" can be typed for a single file too; its boxes then have the third state from
                // here on.
                box->setTristate(true);
                box->setCheckState(Qt::PartiallyChecked);
            } else {
                // For "6" (binary 110) the shifts by 2, 1 and 0 give read on, write on, execute
                // off.
                box->setCheckState(((c.digitValue() >> (2 - kind)) & 1) ? Qt::Checked : Qt::Unchecked);
            }
        }
    }
}

// The permission members change only here, so Cancel leaves them as the caller set them, while
// m_Numeric already follows the editing. "1755" gives the special digit 1, "755" gives 0.
void CFileAttributesDlg::accept()
{
    m_Numeric = m_pNumeric->text();
    const std::array<int*, 9> states = States();
    for (int index = 0; index < 9; ++index)
        *states[index] = StateOf(m_Boxes[index]);
    m_nSpecialDigit = m_Numeric.size() == 4 ? m_Numeric[0].unicode() - '0' : 0;
    QDialog::accept();
}
