#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// A one-line input with a caption and a prompt. A masked entry (a password) opens with OK
// enabled; an empty text is refused with "You have to enter a string!" and the dialog stays.
class CInputDlg : public QDialog {
    Q_OBJECT
public:
    CInputDlg(unsigned int captionId, unsigned int promptId, char passwordChar, QWidget* parent = nullptr);
    CInputDlg(unsigned int captionId, const QString& prompt, char passwordChar, QWidget* parent = nullptr);

    // Fills the controls from the members and shows the dialog modally.
    int DoModal();
    // The same without waiting: the dialog opens, the caller (a test) works it.
    void OpenModeless();

    QString m_String;
    int m_nSelStart = -1;
    int m_nSelEnd = -1;
    QString m_Caption;
    QString m_Prompt;
    char m_chPassword = 0;

    QLineEdit* Edit() const { return m_pEdit; }
    QPushButton* OkButton() const { return m_pOk; }

public slots:
    void accept() override;

private:
    void Build();
    void OnInit();
    void UpdateOk();

    QLabel* m_pPrompt = nullptr;
    QLineEdit* m_pEdit = nullptr;
    QPushButton* m_pOk = nullptr;
};
