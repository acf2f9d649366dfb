/*
 * Keeps the edited rule in public fields next to the widgets that display it. The fields are the
 * dialog's input and output: they are shown when the dialog opens and overwritten only by SetRule
 * or an accepted OK within the class.
 */
#pragma once

#include "core/SpeedLimitRule.h"

#include <QDialog>

#include <ctime>
#include <memory>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

// Edits one speed-limit rule: weekdays, an optional date, optional from and to times and a
// speed of 1 to 1000000000 kB/s.
class CSpeedRuleDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSpeedRuleDlg(QWidget* parent = nullptr);

    void SetRule(const CSpeedLimitRule* rule);
    std::unique_ptr<CSpeedLimitRule> GetRule() const;

    int DoModal();
    void OpenModeless();

    // Monday comes first; nonzero means the rule covers that day, and a new rule starts with the
    // whole week.
    int m_Days[7] = {1, 1, 1, 1, 1, 1, 1};
    int m_bUseDate = 0;
    // Must stay declared before m_FromTime and m_ToTime, which the constructor initializes from
    // it.
    std::time_t m_Date;
    int m_bUseFromTime = 0;
    std::time_t m_FromTime;
    int m_bUseToTime = 0;
    std::time_t m_ToTime;
    int m_nSpeed = 8;

    QPushButton* OkButton() const { return m_pOk; }

public slots:
    void accept() override;

private:
    void Build();
    void Push();
    void UpdatePickers();

    QCheckBox* m_pDays[7] = {};
    QCheckBox* m_pUseDate = nullptr;
    QDateEdit* m_pDate = nullptr;
    QCheckBox* m_pUseFrom = nullptr;
    QTimeEdit* m_pFrom = nullptr;
    QCheckBox* m_pUseTo = nullptr;
    QTimeEdit* m_pTo = nullptr;
    QLineEdit* m_pSpeed = nullptr;
    QPushButton* m_pOk = nullptr;
};
