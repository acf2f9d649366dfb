#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QFrame;
class QPushButton;

// The bar above the shown page: the page title on the left over a gradient that runs from
// black to the button-face colour, and a constant embossed text at the right end.
class CPrefsCaptionCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CPrefsCaptionCtrl(QWidget* parent = nullptr);
    void SetTitle(const QString& title);
    QString Title() const { return m_Title; }

    QString m_FontName;
    int m_nFontHeight = 12;
    int m_nFontWeight = 400;
    QColor m_TextColour;
    QString m_ConstantText;

    // Width in pixels of one band of the gradient for a bar `width` pixels wide.
    static int BandWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_Title;
};

// One page of a page dialog. The page object holds its values from before the dialog opens
// until after it ends; its window is made the first time the page is shown.
class CSAPrefsSubDlg {
public:
    explicit CSAPrefsSubDlg(unsigned int templateId) : m_nId(templateId) {}
    virtual ~CSAPrefsSubDlg();
    CSAPrefsSubDlg(const CSAPrefsSubDlg&) = delete;
    CSAPrefsSubDlg& operator=(const CSAPrefsSubDlg&) = delete;

    // Pulls the controls into the values (save true, with checks; false when a check
    // refused a field and told the user) or pushes the values into the controls.
    virtual bool UpdateData(bool save) = 0;
    virtual void OnOK() {}
    virtual void OnCancel() {}

    QWidget* Window() const { return m_Window; }
    bool WindowExists() const { return m_Window != nullptr; }
    // Makes the page window as a child of `parent`.
    void Create(QWidget* parent);
    // The control with the program id `controlId` on the page window, or null.
    QWidget* Control(int controlId) const;

    unsigned int m_nId;

protected:
    // Builds the controls into `window` and pushes the values; called once.
    virtual void BuildWindow(QWidget* window) = 0;

private:
    QPointer<QWidget> m_Window;
};

// A dialog that hosts pages: a tree of page titles, the shown page in a frame, a caption bar.
class CSAPrefsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSAPrefsDlg(QWidget* parent = nullptr);
    ~CSAPrefsDlg() override;

    bool AddPage(CSAPrefsSubDlg& page, const QString& title, CSAPrefsSubDlg* parent = nullptr);
    void SetCaptionText(const QString& text) { m_CaptionText = text; }
    bool ShowPage(int index);
    bool ShowPage(CSAPrefsSubDlg* page);
    CSAPrefsSubDlg* GetCurrentPage() const;
    QTreeWidgetItem* FindTreeItem(CSAPrefsSubDlg* page) const;
    // Pulls every made page; shows the first that refuses and returns false.
    bool EndOK();

    int DoModal();
    // Opens without waiting (tests work the dialog then).
    void OpenModeless();

    CPrefsCaptionCtrl* Caption() const { return m_Caption; }
    QTreeWidget* Tree() const { return m_Tree; }
    QPushButton* OkButton() const { return m_Ok; }
    QPushButton* CancelButton() const { return m_Cancel; }
    QPushButton* HelpButton() const { return m_Help; }

    QString m_Title;
    QString m_CaptionText;
    CSAPrefsSubDlg* m_pStartPage = nullptr;
    int m_nCurrentPage = -1;

public slots:
    void accept() override;
    void reject() override;

protected:
    virtual void OnInitDialog();
    // OK: the container's pages, then the dialog ends.
    virtual void OnOK();
    virtual void OnHelp();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PrefsPageEntry {
        CSAPrefsSubDlg* m_pPage;
        unsigned int m_nId;
        CSAPrefsSubDlg* m_pParent;
        QString m_Title;
    };
    void OnSelectionChanged(QTreeWidgetItem* item);
    int IndexOf(const CSAPrefsSubDlg* page) const;

    QTreeWidget* m_Tree = nullptr;
    CPrefsCaptionCtrl* m_Caption = nullptr;
    QFrame* m_Frame = nullptr;
    QWidget* m_PageArea = nullptr; // holds the pages, inside a scroll area in the frame
    QPushButton* m_Ok = nullptr;
    QPushButton* m_Cancel = nullptr;
    QPushButton* m_Help = nullptr;
    std::vector<std::unique_ptr<PrefsPageEntry>> m_Pages;
    std::map<CSAPrefsSubDlg*, QTreeWidgetItem*> m_PageItems;
    bool m_bOpened = false;
};
