#pragma once

#include <QDialog>
#include <QString>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Unix permissions of one or more remote files: nine boxes (read, write, execute for owner,
// group and public) and the numeric value, kept in step. With several files a box can be
// left indeterminate (2: leave as it is), shown as "x" in the numeric value.
class CFileAttributesDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFileAttributesDlg(QWidget* parent = nullptr);

    void SetFileCount(int count) { m_nFileCount = count; }
    // Fills the controls from the members and shows the dialog modally.
    int DoModal();
    void OpenModeless();

    QString m_Text;
    int m_nOwnerRead = 0;
    int m_nOwnerWrite = 0;
    int m_nOwnerExecute = 0;
    int m_nGroupRead = 0;
    int m_nGroupWrite = 0;
    int m_nGroupExecute = 0;
    int m_nPublicRead = 0;
    int m_nPublicWrite = 0;
    int m_nPublicExecute = 0;
    int m_nSpecialDigit = 0;
    QString m_Numeric;
    int m_nFileCount = 0;

    // Boxes in member order: owner read, write, execute, group ..., public ...
    QCheckBox* Box(int index) const { return m_Boxes[index]; }
    QLineEdit* NumericField() const { return m_pNumeric; }
    QPushButton* OkButton() const { return m_pOk; }

public slots:
    void accept() override;

private:
    std::array<int*, 9> States();
    void OnInit();
    void UpdateNumericValue();
    void OnChangeNumeric();

    QLabel* m_pText = nullptr;
    std::array<QCheckBox*, 9> m_Boxes{};
    QLineEdit* m_pNumeric = nullptr;
    QPushButton* m_pOk = nullptr;
    bool m_bUpdating = false;
};
