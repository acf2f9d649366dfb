#pragma once

#include "core/ServerInfo.h"
#include "dialogs/SiteEntry.h"
#include "dialogs/SiteTree.h"

#include <QDialog>
#include <QHash>
#include <QTreeWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class CSiteManagerDlg;

// The site manager's tree control: label editing and moves by drag and drop, both decided
// by the dialog's rules.
class CSiteTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit CSiteTreeWidget(CSiteManagerDlg* dialog);
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CSiteManagerDlg* m_pDialog;
};

// The modal dialog in which the user keeps sites in a tree of folders, edits a site's
// details and picks the site to connect to. The tree and its rules live in CSiteTree; the
// dialog shows it, keeps the shown site's fields in its members, and stores the whole tree
// when it is left with Connect or Save and Exit (Cancel drops every change).
class CSiteManagerDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSiteManagerDlg(QWidget* parent = nullptr);
    ~CSiteManagerDlg() override;

    // IDOK after Connect (m_Site is then the site to connect to), IDCANCEL otherwise.
    int DoModal();
    int DoModalNewSite(const CServerInfo& server);
    int DoModalImport(const std::string& path);
    // Opens the dialog without waiting, for callers that work it themselves (tests).
    void OpenModeless();
    int Result() const { return m_nResult; }

    // Makes password questions of the site storage show the password prompt.
    static void InstallPasswordPrompt();

    CSiteEntry m_Site;
    CServerInfo m_AddServer;
    bool m_bAddServer = false;
    std::string m_ImportFile;

    // Data exchange members.
    QString m_Host, m_Port, m_User, m_Pass, m_Account;
    int m_nLogontype = -1;
    int m_bFwBypass = 0;
    int m_nDefaultSite = -1; // 0 when the radio is on
    int m_bDontSavePass = 0;
    int m_nLastServerType = -1;

    CSiteTree& Tree() { return m_Tree; }
    CSiteTreeWidget* TreeControl() const { return m_pTree; }
    // The control with the program's id.
    QWidget* Control(int id) const;
    QAction* MenuCommand(int id) const;
    CSiteTreeItem* SelectedItem() const;
    bool SelectItem(CSiteTreeItem* item);
    QTreeWidgetItem* WidgetItemOf(const CSiteTreeItem* item) const { return m_WidgetItems.value(item); }
    CSiteTreeItem* ItemOf(const QTreeWidgetItem* item) const;

    // Commands, as the buttons and menus run them.
    void OnNewSite();
    void OnNewFolder();
    void OnCopy();
    void OnDelete();
    void OnRename();
    void OnAdvanced();
    void OnOK();
    void OnSaveAndExit();
    void OnCancel();
    void OnImport();
    void OnExportUrlList();
    void OnExportXml();
    bool ImportFile(const std::string& path);
    // A drop of `item` on `target` (null: nothing); false when it was refused with a beep.
    bool OnDrop(CSiteTreeItem* item, CSiteTreeItem* target);
    bool CanDrop(CSiteTreeItem* item, CSiteTreeItem* target) const { return m_Tree.CanDrop(item, target); }
    // The end of a name edit; false when the edit is refused.
    bool OnEndLabelEdit(CSiteTreeItem* item, const QString& text);
    bool ApplySiteChanges();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Build();
    QWidget* BuildDetails();
    void BuildMenu();
    void OnInitDialog();
    void Rebuild();
    void AddWidgetItems(QTreeWidgetItem* widgetParent, const CSiteTreeItem* parent);
    void RefreshIcon(QTreeWidgetItem* item);
    void OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void ShowSite(CSiteTreeItem* item);
    void UpdateControls();
    void PullControls();
    void PushControls();
    void OnLogontype();
    void OnDontSavePass();
    void OnSelchangeServertype();
    void OnKillfocusHost();
    void StartEditing(CSiteTreeItem* item);
    void AfterNewItem(CSiteTreeItem* item);
    bool ExportTo(unsigned filterId, const char* extension, bool xml);
    void Finish(int result);

    CSiteTree m_Tree;
    CSiteTreeItem* m_pShownItem = nullptr;
    QHash<const CSiteTreeItem*, QTreeWidgetItem*> m_WidgetItems;
    bool m_bRebuilding = false;
    int m_nResult = 0;

    CSiteTreeWidget* m_pTree = nullptr;
    QLineEdit* m_pHost = nullptr;
    QLineEdit* m_pPort = nullptr;
    QComboBox* m_pServerType = nullptr;
    QRadioButton* m_pLogon[3] = {};
    QCheckBox* m_pFwBypass = nullptr;
    QLineEdit* m_pUser = nullptr;
    QLineEdit* m_pAccount = nullptr;
    QLineEdit* m_pPass = nullptr;
    QCheckBox* m_pDontSavePass = nullptr;
    QPlainTextEdit* m_pComments = nullptr;
    QRadioButton* m_pDefaultSite = nullptr;
    QHash<int, QWidget*> m_Controls;
    QHash<int, QAction*> m_MenuCommands;
};
