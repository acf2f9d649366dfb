#pragma once

#include <QDialog>

class CHyperLink;
class QLabel;

// "About Morovanta": the version, the author, the project's page and, for a translated
// program, who translated it.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kTranslatorPlaceholder = "<your name> (<your e-mail>)";

    // `translator` is the translator line of the language module's about box.
    explicit CAboutDlg(QWidget* parent = nullptr,
                       const QString& translator = QString::fromLatin1(kTranslatorPlaceholder));

    CHyperLink* VersionLink() const { return m_pVersion; }
    CHyperLink* TranslatorLink() const { return m_pTranslator; }
    QLabel* TranslatedByLabel() const { return m_pTranslatedBy; }

private:
    CHyperLink* m_pVersion = nullptr;
    CHyperLink* m_pAuthor = nullptr;
    CHyperLink* m_pHomePage = nullptr;
    CHyperLink* m_pTranslator = nullptr;
    QLabel* m_pTranslatedBy = nullptr;
};
