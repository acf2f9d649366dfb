/*
 * Edits one speed-limit rule through plain member fields that sit between the rule and the
 * widgets. SetRule copies a rule into the fields, DoModal or OpenModeless pushes the fields into
 * the widgets, accept reads the widgets back, and GetRule builds a new rule from the fields.
 * SetRule therefore has to run before the dialog is opened, since a later call changes the fields
 * but not what is shown. After a cancel the fields still hold what they held at opening. Dates and
 * times travel as seconds since the epoch and are read and written in local time.
 */
#include "dialogs/SpeedLimitRuleDlg.h"

#include "dialogs/OptionsPage.h"
#include "dialogs/SmallDialogParts.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

QDateTime Local(std::time_t value) { return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(value)); }

// Times of day fall on 1 January 2001, dates at midnight, as the rule's stored form has them.
std::time_t TimeOfDay(const QTime& time)
{
    // The fixed day makes two stored times differ by their time of day alone: 08:30 and 09:00 are
    // 1800 seconds apart whenever they were entered. Push shows just the time part, so the day
    // never reaches the user.
    return static_cast<std::time_t>(QDateTime(QDate(2001, 1, 1), time).toSecsSinceEpoch());
}

std::time_t Midnight(const QDate& date)
{
    return static_cast<std::time_t>(QDateTime(date, QTime(0, 0)).toSecsSinceEpoch());
}

QCheckBox* Checked(QWidget* parent, const QString& label, int id)
{
    auto* box = new QCheckBox(label, parent);
    box->setProperty("controlId", id);
    return box;
}

} // namespace

// One clock reading serves all three values, because the two times are copied from m_Date. That
// relies on m_Date being declared before them in the class, as members are initialized in
// declaration order.
CSpeedRuleDlg::CSpeedRuleDlg(QWidget* parent)
    : QDialog(parent), m_Date(std::time(nullptr)), m_FromTime(m_Date), m_ToTime(m_Date)
{
    setWindowTitle(QStringLiteral("Speed Limit Rule"));
    setProperty("templateId", 125);
    Build();
}

void CSpeedRuleDlg::Build()
{
    auto* layout = new QVBoxLayout(this);
    auto* criteria = new QGroupBox(QStringLiteral("Criteria"), this);
    auto* grid = new QGridLayout(criteria);
    static const char* const kDays[7] = {"&Monday", "&Tuesday",  "&Wednesday", "T&hursday",
                                         "F&riday", "&Saturday", "S&unday"};
    for (int day = 0; day < 7; ++day) {
        // Index 0 is Monday and index 6 Sunday, which gives the control ids 1002 to 1008. The same
        // index is used for m_Days in Push and accept.
        m_pDays[day] = Checked(criteria, QString::fromLatin1(kDays[day]), 1002 + day);
        grid->addWidget(m_pDays[day], day, 0);
    }
    m_pUseDate = Checked(criteria, QStringLiteral("&Date:"), 1009);
    m_pDate = new QDateEdit(criteria);
    m_pDate->setProperty("controlId", 1010);
    m_pDate->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
    m_pDate->setCalendarPopup(true);
    m_pUseFrom = Checked(criteria, QStringLiteral("&From:"), 1041);
    m_pFrom = new QTimeEdit(criteria);
    m_pFrom->setProperty("controlId", 1042);
    m_pUseTo = Checked(criteria, QStringLiteral("T&o:"), 1194);
    m_pTo = new QTimeEdit(criteria);
    m_pTo->setProperty("controlId", 1195);
    grid->addWidget(m_pUseDate, 0, 1);
    grid->addWidget(m_pDate, 0, 2);
    grid->addWidget(m_pUseFrom, 1, 1);
    grid->addWidget(m_pFrom, 1, 2);
    grid->addWidget(m_pUseTo, 2, 1);
    grid->addWidget(m_pTo, 2, 2);
    layout->addWidget(criteria);

    auto* speedRow = new QHBoxLayout;
    m_pSpeed = new QLineEdit(this);
    m_pSpeed->setProperty("controlId", 1173);
    // The pattern keeps out signs, letters and separators but lets an empty field through, and it
    // sets no upper limit. The range is checked in accept.
    m_pSpeed->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pSpeed));
    auto* label = new QLabel(QStringLiteral("S&peed:"), this);
    label->setBuddy(m_pSpeed);
    speedRow->addWidget(label);
    speedRow->addWidget(m_pSpeed);
    speedRow->addWidget(new QLabel(QStringLiteral("kB/s"), this));
    layout->addLayout(speedRow);
    m_pOk = dialogparts::AddOkCancel(this, layout);

    // The clicked signal comes from the user's clicks and not from setChecked, which is why Push
    // has to call UpdatePickers itself after setting the boxes.
    for (QCheckBox* box : {m_pUseDate, m_pUseFrom, m_pUseTo})
        connect(box, &QCheckBox::clicked, this, [this] { UpdatePickers(); });
}

// The rule is copied field by field and the pointer is not kept, so the caller may free it
// afterwards. It must not be null.
void CSpeedRuleDlg::SetRule(const CSpeedLimitRule* rule)
{
    m_bUseDate = rule->m_bUseDate;
    m_Date = rule->m_Date;
    m_bUseFromTime = rule->m_bUseFromTime;
    m_FromTime = rule->m_FromTime;
    m_bUseToTime = rule->m_bUseToTime;
    m_ToTime = rule->m_ToTime;
    m_nSpeed = rule->m_nSpeed;
    std::copy(std::begin(rule->m_Days), std::end(rule->m_Days), m_Days);
}

// Each call makes a new rule that the caller owns. It reflects the fields, not the widgets, so
// edits still open in the dialog are not in it.
std::unique_ptr<CSpeedLimitRule> CSpeedRuleDlg::GetRule() const
{
    auto rule = std::make_unique<CSpeedLimitRule>();
    rule->m_bUseDate = m_bUseDate;
    rule->m_Date = m_Date;
    rule->m_bUseFromTime = m_bUseFromTime;
    rule->m_FromTime = m_FromTime;
    rule->m_bUseToTime = m_bUseToTime;
    rule->m_ToTime = m_ToTime;
    rule->m_nSpeed = m_nSpeed;
    std::copy(std::begin(m_Days), std::end(m_Days), rule->m_Days);
    return rule;
}

void CSpeedRuleDlg::Push()
{
    for (int day = 0; day < 7; ++day)
        m_pDays[day]->setChecked(m_Days[day] != 0);
    m_pUseDate->setChecked(m_bUseDate != 0);
    // Only the date part of m_Date and only the time parts of the other two are shown, so a value
    // with both, such as the constructor's current time, is fine here.
    m_pDate->setDate(Local(m_Date).date());
    m_pUseFrom->setChecked(m_bUseFromTime != 0);
    m_pFrom->setTime(Local(m_FromTime).time());
    m_pUseTo->setChecked(m_bUseToTime != 0);
    m_pTo->setTime(Local(m_ToTime).time());
    m_pSpeed->setText(QString::number(m_nSpeed));
    UpdatePickers();
}

void CSpeedRuleDlg::UpdatePickers()
{
    m_pDate->setEnabled(m_pUseDate->isChecked());
    m_pFrom->setEnabled(m_pUseFrom->isChecked());
    m_pTo->setEnabled(m_pUseTo->isChecked());
}

// The speed is checked before any field is written, so a refused entry leaves the whole rule as it
// was and the dialog open.
void CSpeedRuleDlg::accept()
{
    bool ok = false;
    const qlonglong speed = m_pSpeed->text().toLongLong(&ok);
    // An empty text, or one too long for 64 bits, clears ok; 0 and 1000000001 parse but fall
    // outside the range. What passes fits an int, whose 32-bit maximum is 2147483647.
    if (!ok || speed < 1 || speed > 1000000000) {
        RefuseField(m_pSpeed, QStringLiteral("Please enter an integer between 1 and 1000000000."));
        return;
    }
    m_nSpeed = static_cast<int>(speed);
    for (int day = 0; day < 7; ++day)
        m_Days[day] = m_pDays[day]->isChecked() ? 1 : 0;
    m_bUseDate = m_pUseDate->isChecked() ? 1 : 0;
    // Date and times are stored even when their boxes are off; the m_bUse flags tell whether they
    // count. A picker's value thus survives being switched off and on again.
    m_Date = Midnight(m_pDate->date());
    m_bUseFromTime = m_pUseFrom->isChecked() ? 1 : 0;
    m_FromTime = TimeOfDay(m_pFrom->time());
    m_bUseToTime = m_pUseTo->isChecked() ? 1 : 0;
    m_ToTime = TimeOfDay(m_pTo->time());
    QDialog::accept();
}

int CSpeedRuleDlg::DoModal()
{
    Push();
    // The results 1 and 2 match the control ids of the OK and Cancel buttons.
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CSpeedRuleDlg::OpenModeless()
{
    Push();
    show();
}
