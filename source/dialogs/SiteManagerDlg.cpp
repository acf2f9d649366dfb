/*
 * Runs the site manager window: a tree control showing the site tree m_Tree, and a set of fields
 * for one item, m_pShownItem. Values travel from a record through ShowSite and PushControls to the
 * controls, and back through PullControls and ApplySiteChanges, which refuses incomplete details.
 * Most commands apply the fields first, then change m_Tree and call Rebuild, which makes new tree
 * rows from it. The rows hold plain pointers into m_Tree, so they must be renewed or cleared when
 * items go away. Connect and Save and Exit write the tree to storage; Cancel just clears it.
 */
#include "dialogs/SiteManagerDlg.h"

#include "ResourceText.h"
#include "core/OptionTable.h"
#include "core/PasswordStore.h"
#include "core/RemotePath.h"
#include "core/SettingsStore.h"
#include "dialogs/InputDlg.h"
#include "dialogs/SiteAdvancedDlg.h"
#include "dialogs/SiteExport.h"
#include "dialogs/SiteImport.h"
#include "dialogs/SiteStorage.h"
#include "platform/UserInterfaceHooks.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

using namespace platform;

namespace {

constexpr int kTreeId = 1172;
constexpr unsigned kEnterHost = 2126;
constexpr unsigned kEnterPort = 2134;
constexpr unsigned kSelectLogonType = 2149;
constexpr unsigned kEnterUser = 2152;
constexpr unsigned kNameExists = 2148;
constexpr unsigned kPasswordCaption = 2704;
constexpr unsigned kPasswordPrompt = 2705;
constexpr unsigned kTextFilter = 3061;
constexpr unsigned kXmlFilter = 3063;
constexpr unsigned kExportPasswordsQuestion = 2171;

// Each id is set as the action's "commandId" and is the key under which MenuCommand finds it.
enum MenuId { kImport = 32857, kExportUrlList = 32855, kExportXml = 32856, kSaveAndExitMenu = 32858 };

// The delegate hands a finished name edit to the dialog, which decides what the item is called.
class NameEditDelegate : public QStyledItemDelegate {
public:
    explicit NameEditDelegate(CSiteManagerDlg* dialog) : QStyledItemDelegate(dialog), m_pDialog(dialog) {}

    // Leaves out the usual write of the text into the tree control, so the row keeps its old name
    // until the dialog has accepted the new one and rebuilt the rows.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        QTreeWidgetItem* widgetItem = m_pDialog->TreeControl()->itemFromIndex(index);
        CSiteTreeItem* item = m_pDialog->ItemOf(widgetItem);
        if (edit == nullptr || item == nullptr)
            return;
        const QString text = edit->text();
        // The tree is rebuilt after a rename; not while the editor is still closing.
        QTimer::singleShot(0, m_pDialog, [dialog = m_pDialog, item, text] { dialog->OnEndLabelEdit(item, text); });
    }

private:
    CSiteManagerDlg* m_pDialog;
};

// Returns false so that a failed check can show its message and report failure together.
bool ShowWarning(unsigned textId)
{
    ShowMessageBox(resources::LoadString(textId), MB_OK | MB_ICONWARNING);
    return false;
}

} // namespace

// ---- the tree control --------------------------------------------------------------------

CSiteTreeWidget::CSiteTreeWidget(CSiteManagerDlg* dialog) : QTreeWidget(dialog), m_pDialog(dialog)
{
    setProperty("controlId", kTreeId);
    setHeaderHidden(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    // A view does not own its delegate; this one has the dialog as its parent and is deleted with
    // it.
    setItemDelegate(new NameEditDelegate(dialog));
}

// The details are applied before the drag because a successful drop ends in ShowSite, which fills
// the fields from the record again and would lose what was typed. The root and an item with
// invalid details cannot be dragged.
void CSiteTreeWidget::startDrag(Qt::DropActions actions)
{
    CSiteTreeItem* item = m_pDialog->SelectedItem();
    if (item == nullptr || item == m_pDialog->Tree().Root() || !m_pDialog->ApplySiteChanges())
        return;
    QTreeWidget::startDrag(actions);
}

// The base class runs first for scrolling and the drop indicator; its answer is then overruled by
// CanDrop, which knows the rules of the tree.
void CSiteTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    QTreeWidget::dragMoveEvent(event);
    CSiteTreeItem* target = m_pDialog->ItemOf(itemAt(event->position().toPoint()));
    if (m_pDialog->CanDrop(m_pDialog->SelectedItem(), target))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The base class is not called, and the ignored action keeps Qt from removing the dragged row as
// it would after a move. The work waits for the event loop, because OnDrop rebuilds the rows and
// the drag is still using them here.
void CSiteTreeWidget::dropEvent(QDropEvent* event)
{
    CSiteTreeItem* target = m_pDialog->ItemOf(itemAt(event->position().toPoint()));
    CSiteTreeItem* item = m_pDialog->SelectedItem();
    event->setDropAction(Qt::IgnoreAction); // the dialog moves the item itself
    event->accept();
    QTimer::singleShot(0, m_pDialog, [dialog = m_pDialog, item, target] { dialog->OnDrop(item, target); });
}

// F2 and Delete go to the dialog's commands, which know that the root is exempt. While a name is
// being edited they take the normal route, so Delete does not remove the site.
void CSiteTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_F2) {
            m_pDialog->OnRename();
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            m_pDialog->OnDelete();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

// ---- building the dialog -----------------------------------------------------------------

CSiteManagerDlg::CSiteManagerDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SiteManagerDlg"));
    setWindowTitle(QStringLiteral("Site Manager"));
    InstallPasswordPrompt();
    Build();
}

CSiteManagerDlg::~CSiteManagerDlg() = default;

void CSiteManagerDlg::InstallPasswordPrompt()
{
    // The callback captures nothing from this dialog, so it stays usable after the dialog is gone,
    // and its parent is whichever window is active when it is called. A cancelled prompt gives
    // nullopt, which differs from an empty password.
    CSiteStorage::SetPasswordPrompt([]() -> std::optional<std::string> {
        CInputDlg prompt(kPasswordCaption, kPasswordPrompt, '*', QApplication::activeWindow());
        if (prompt.DoModal() != IDOK)
            return std::nullopt;
        return prompt.m_String.toStdString();
    });
}

void CSiteManagerDlg::Build()
{
    auto* column = new QVBoxLayout(this);
    // Needs the column layout to exist already, since the menu bar is attached through layout().
    BuildMenu();
    auto* top = new QHBoxLayout;
    m_pTree = new CSiteTreeWidget(this);
    m_pTree->setMinimumWidth(220);
    top->addWidget(m_pTree, 1);
    top->addWidget(BuildDetails(), 2);
    column->addLayout(top);
    // Without a Secret Service the passwords go into the settings, where anyone who can
    // read the file can recover them: the user is told so here, once.
    if (!CPasswordStore::UsesSecretService()) {
        auto* note = new QLabel(QStringLiteral("Passwords are stored scrambled, not encrypted"), this);
        note->setObjectName(QStringLiteral("ScrambledPasswordsNote"));
        column->addWidget(note);
    }

    auto* buttons = new QHBoxLayout;
    struct Button {
        int id;
        const char* text;
        void (CSiteManagerDlg::*handler)();
    };
    const Button rows[] = {
        {1073, "&New Site", &CSiteManagerDlg::OnNewSite}, {1168, "N&ew Folder", &CSiteManagerDlg::OnNewFolder},
        {1019, "&Delete", &CSiteManagerDlg::OnDelete},    {1074, "Cop&y", &CSiteManagerDlg::OnCopy},
        {1076, "&Rename", &CSiteManagerDlg::OnRename},    {1, "&Connect", &CSiteManagerDlg::OnOK},
        {2, "C&ancel", &CSiteManagerDlg::OnCancel},       {1026, "Save and E&xit", &CSiteManagerDlg::OnSaveAndExit},
    };
    for (const Button& row : rows) {
        auto* button = new QPushButton(QString::fromLatin1(row.text), this);
        button->setProperty("controlId", row.id);
        // Otherwise a focused button would become the default one and Enter would press it instead
        // of Connect.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, row.handler);
        m_Controls.insert(row.id, button);
        buttons->addWidget(button);
    }
    // Id 1 is the Connect button, which is in m_Controls only after the loop above.
    static_cast<QPushButton*>(m_Controls.value(1))->setDefault(true);
    column->addLayout(buttons);

    connect(m_pTree, &QTreeWidget::currentItemChanged, this, &CSiteManagerDlg::OnCurrentItemChanged);
    // Double-clicking a site connects to it; on a folder only the tree control's own opening and
    // closing happens.
    connect(m_pTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        CSiteTreeItem* site = ItemOf(item);
        if (site != nullptr && !site->IsFolder())
            OnOK();
    });
    // The open state is copied into the model because Rebuild throws the rows away and reads the
    // state back from there.
    connect(m_pTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (CSiteTreeItem* site = ItemOf(item))
            site->m_bExpanded = true;
        RefreshIcon(item);
    });
    connect(m_pTree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (CSiteTreeItem* site = ItemOf(item))
            site->m_bExpanded = false;
        RefreshIcon(item);
    });
    resize(680, 420);
}

void CSiteManagerDlg::BuildMenu()
{
    auto* bar = new QMenuBar(this);
    layout()->setMenuBar(bar);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // Adds one command and stores it by id, so that MenuCommand can return it later.
    auto add = [this](QMenu* menu, int id, const char* text, void (CSiteManagerDlg::*handler)()) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setProperty("commandId", id);
        connect(action, &QAction::triggered, this, handler);
        m_MenuCommands.insert(id, action);
    };
    add(file, kImport, "&Import", &CSiteManagerDlg::OnImport);
    QMenu* exportMenu = file->addMenu(QStringLiteral("&Export..."));
    add(exportMenu, kExportUrlList, "as &URL list", &CSiteManagerDlg::OnExportUrlList);
    add(exportMenu, kExportXml, "with all &details", &CSiteManagerDlg::OnExportXml);
    file->addSeparator();
    add(file, kSaveAndExitMenu, "Save and E&xit", &CSiteManagerDlg::OnSaveAndExit);
}

QWidget* CSiteManagerDlg::BuildDetails()
{
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    // Registers a field under its id. Control looks it up there, and so does UpdateControls, which
    // uses the ids without checking that they exist.
    auto remember = [this](QWidget* widget, int id) {
        widget->setProperty("controlId", id);
        m_Controls.insert(id, widget);
        return widget;
    };
    // The label becomes the field's buddy, so the letter marked with & in the label moves the
    // focus to the field.
    auto labelled = [&](int row, const char* label, QWidget* field, int columns = 3) {
        auto* text = new QLabel(QString::fromLatin1(label), box);
        text->setBuddy(field);
        grid->addWidget(text, row, 0);
        grid->addWidget(field, row, 1, 1, columns);
    };
    m_pHost = new QLineEdit(box);
    m_pPort = new QLineEdit(box);
    m_pPort->setValidator(new QIntValidator(0, 999999, m_pPort));
    m_pPort->setMaximumWidth(70);
    remember(m_pHost, 1050);
    remember(m_pPort, 1130);
    labelled(0, "&Host:", m_pHost, 1);
    auto* portLabel = new QLabel(QStringLiteral("&Port:"), box);
    portLabel->setBuddy(m_pPort);
    grid->addWidget(portLabel, 0, 2);
    grid->addWidget(m_pPort, 0, 3);

    m_pServerType = new QComboBox(box);
    // The types are added in order from 0, so the index in the list is the site type itself.
    // ShowSite, ApplySiteChanges and OnSelchangeServertype rely on this.
    for (int type = 0; type < SITETYPE_COUNT; ++type)
        m_pServerType->addItem(QString::fromLatin1(SiteTypeText(type)));
    remember(m_pServerType, 1160);
    labelled(1, "&Servertype:", m_pServerType);

    auto* logon = new QGroupBox(box);
    auto* logonRow = new QHBoxLayout(logon);
    const char* logonTexts[] = {"Anony&mous", "Norma&l", "Account"};
    // The button's position is the logon type stored in the record: 0 anonymous, 1 normal, 2
    // account. The control ids run from 1138 to 1140.
    for (int i = 0; i < 3; ++i) {
        m_pLogon[i] = new QRadioButton(QString::fromLatin1(logonTexts[i]), logon);
        remember(m_pLogon[i], 1138 + i);
        logonRow->addWidget(m_pLogon[i]);
        // The clicked signal comes from the user, not from setChecked, so PushControls can set the
        // buttons without running OnLogontype.
        connect(m_pLogon[i], &QRadioButton::clicked, this, &CSiteManagerDlg::OnLogontype);
    }
    grid->addWidget(logon, 2, 0, 1, 4);

    m_pUser = new QLineEdit(box);
    m_pAccount = new QLineEdit(box);
    m_pPass = new QLineEdit(box);
    m_pPass->setEchoMode(QLineEdit::Password);
    remember(m_pUser, 1206);
    remember(m_pAccount, 1207);
    remember(m_pPass, 1127);
    labelled(3, "&User:", m_pUser);
    labelled(4, "Account:", m_pAccount);
    labelled(5, "Pass&word:", m_pPass);
    m_pDontSavePass = new QCheckBox(QStringLiteral("Don'&t save password. "), box);
    remember(m_pDontSavePass, 1128);
    grid->addWidget(m_pDontSavePass, 6, 1, 1, 3);
    m_pFwBypass = new QCheckBox(QStringLiteral("&Bypass proxy settings"), box);
    remember(m_pFwBypass, 1043);
    grid->addWidget(m_pFwBypass, 7, 1, 1, 3);
    m_pComments = new QPlainTextEdit(box);
    remember(m_pComments, 1267);
    labelled(8, "C&omments:", m_pComments);
    m_pDefaultSite = new QRadioButton(QStringLiteral("De&fault site"), box);
    // Without exclusiveness a second click can switch the button off again.
    m_pDefaultSite->setAutoExclusive(false);
    remember(m_pDefaultSite, 1016);
    grid->addWidget(m_pDefaultSite, 9, 1, 1, 2);
    auto* advanced = new QPushButton(QStringLiteral("Ad&vanced..."), box);
    advanced->setAutoDefault(false);
    remember(advanced, 1094);
    grid->addWidget(advanced, 9, 3);

    connect(advanced, &QPushButton::clicked, this, &CSiteManagerDlg::OnAdvanced);
    connect(m_pDontSavePass, &QCheckBox::clicked, this, &CSiteManagerDlg::OnDontSavePass);
    // The activated signal is sent for a choice by the user only. Setting the index in code, as
    // ShowSite does, therefore leaves the port alone.
    connect(m_pServerType, &QComboBox::activated, this, &CSiteManagerDlg::OnSelchangeServertype);
    connect(m_pHost, &QLineEdit::editingFinished, this, &CSiteManagerDlg::OnKillfocusHost);
    return box;
}

QWidget* CSiteManagerDlg::Control(int id) const { return m_Controls.value(id); }
QAction* CSiteManagerDlg::MenuCommand(int id) const { return m_MenuCommands.value(id); }

// ---- opening -----------------------------------------------------------------------------

void CSiteManagerDlg::OnInitDialog()
{
    // Cancel is the result until Finish sets another, so a window closed in any other way counts
    // as cancelled.
    m_nResult = IDCANCEL;
    m_Tree.Load();
    Rebuild();
    SelectItem(m_Tree.DefaultItem());
    // Called as well as SelectItem, because the fields must also be cleared when there is no
    // default item and the selection does not change.
    ShowSite(m_Tree.DefaultItem());
    if (m_bAddServer) {
        CSiteTreeItem* item = m_Tree.AddSiteFromServer(m_AddServer);
        // Cleared at once so that opening the dialog again does not add the same server a second
        // time.
        m_bAddServer = false;
        AfterNewItem(item);
    }
    // Runs before the dialog is on screen, so the messages of the import appear first.
    if (!m_ImportFile.empty())
        ImportFile(m_ImportFile);
}

void CSiteManagerDlg::OpenModeless()
{
    OnInitDialog();
    show();
}

int CSiteManagerDlg::DoModal()
{
    OnInitDialog();
    // The return value of exec is dropped; callers get m_nResult, where IDOK means that m_Site
    // holds a site to connect to.
    exec();
    return m_nResult;
}

int CSiteManagerDlg::DoModalNewSite(const CServerInfo& server)
{
    m_AddServer = server;
    m_bAddServer = true;
    return DoModal();
}

int CSiteManagerDlg::DoModalImport(const std::string& path)
{
    m_ImportFile = path;
    return DoModal();
}

// ---- the tree control and the model ------------------------------------------------------

CSiteTreeItem* CSiteManagerDlg::ItemOf(const QTreeWidgetItem* item) const
{
    if (item == nullptr)
        return nullptr;
    // The pointer is the one stored when the row was made. It does not own the item and is good
    // only while the item is in m_Tree.
    return static_cast<CSiteTreeItem*>(item->data(0, Qt::UserRole).value<void*>());
}

CSiteTreeItem* CSiteManagerDlg::SelectedItem() const { return ItemOf(m_pTree->currentItem()); }

bool CSiteManagerDlg::SelectItem(CSiteTreeItem* item)
{
    QTreeWidgetItem* widgetItem = WidgetItemOf(item);
    if (widgetItem == nullptr)
        return false;
    m_pTree->setCurrentItem(widgetItem);
    m_pTree->scrollToItem(widgetItem);
    // Can be false although the row exists: OnCurrentItemChanged puts the selection back when the
    // details of the shown site are not valid.
    return SelectedItem() == item;
}

void CSiteManagerDlg::RefreshIcon(QTreeWidgetItem* widgetItem)
{
    const CSiteTreeItem* item = ItemOf(widgetItem);
    if (item == nullptr)
        return;
    QStyle::StandardPixmap pixmap = QStyle::SP_FileIcon;
    if (item->IsFolder())
        pixmap = widgetItem->isExpanded() ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon;
    widgetItem->setIcon(0, style()->standardIcon(pixmap));
    QFont font = widgetItem->font(0);
    // Bold marks the default site, so a change of default needs this for the old and the new row.
    font.setBold(m_Tree.IsDefault(item));
    widgetItem->setFont(0, font);
}

void CSiteManagerDlg::AddWidgetItems(QTreeWidgetItem* widgetParent, const CSiteTreeItem* parent)
{
    for (const auto& child : parent->Children()) {
        auto* widgetItem = new QTreeWidgetItem(widgetParent, QStringList{QString::fromStdString(child->m_Text)});
        widgetItem->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(child.get())));
        Qt::ItemFlags flags = widgetItem->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
        // A new row accepts drops by default, so for a site the flag has to be taken away
        // explicitly.
        if (child->IsFolder())
            flags |= Qt::ItemIsDropEnabled;
        else
            flags &= ~Qt::ItemIsDropEnabled;
        widgetItem->setFlags(flags);
        m_WidgetItems.insert(child.get(), widgetItem);
        // The children are added before the row is opened, so there is something to open, and the
        // icon comes last because it depends on whether the row is open.
        AddWidgetItems(widgetItem, child.get());
        widgetItem->setExpanded(child->m_bExpanded);
        RefreshIcon(widgetItem);
    }
}

// The tree control shows the model again; the selection stays on the same item.
void CSiteManagerDlg::Rebuild()
{
    // Read before clear, which deletes the rows. Afterwards it is only looked up again, so an item
    // that has left the tree simply leaves no selection to restore.
    CSiteTreeItem* selected = SelectedItem();
    // Clearing the rows and setting the current one both send currentItemChanged. The flag keeps
    // its handler from applying or replacing the fields while the rows are incomplete.
    m_bRebuilding = true;
    m_pTree->clear();
    m_WidgetItems.clear();
    CSiteTreeItem* root = m_Tree.Root();
    auto* rootItem = new QTreeWidgetItem(m_pTree, QStringList{QString::fromStdString(root->m_Text)});
    rootItem->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(root)));
    // The root takes drops but can be neither renamed nor dragged.
    rootItem->setFlags((rootItem->flags() | Qt::ItemIsDropEnabled) & ~Qt::ItemIsEditable & ~Qt::ItemIsDragEnabled);
    m_WidgetItems.insert(root, rootItem);
    AddWidgetItems(rootItem, root);
    rootItem->setExpanded(root->m_bExpanded);
    RefreshIcon(rootItem);
    if (selected != nullptr && WidgetItemOf(selected) != nullptr)
        m_pTree->setCurrentItem(WidgetItemOf(selected));
    m_bRebuilding = false;
}

void CSiteManagerDlg::OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (m_bRebuilding)
        return;
    CSiteTreeItem* item = ItemOf(current);
    // Coming back to the item already shown must not reload its fields, or text typed but not yet
    // applied would be lost. It also ends the call that arises when a refused check selects the
    // shown item again.
    if (item == m_pShownItem)
        return;
    // The tree control has already moved on, but ApplySiteChanges works on m_pShownItem, which is
    // still the old item. ShowSite may therefore run only after it.
    if (previous != nullptr && !ApplySiteChanges()) {
        // The shown site's details are not valid: the selection stays on it.
        QSignalBlocker block(m_pTree);
        m_pTree->setCurrentItem(WidgetItemOf(m_pShownItem));
        return;
    }
    ShowSite(item);
}

// ---- showing and storing the details -----------------------------------------------------

void CSiteManagerDlg::PushControls()
{
    m_pHost->setText(m_Host);
    m_pPort->setText(m_Port);
    m_pUser->setText(m_User);
    m_pPass->setText(m_Pass);
    m_pAccount->setText(m_Account);
    for (int i = 0; i < 3; ++i) {
        // An exclusive group does not let its checked button be switched off. Lifting that for the
        // moment allows logon type -1 to leave all three unchecked.
        m_pLogon[i]->setAutoExclusive(false);
        m_pLogon[i]->setChecked(m_nLogontype == i);
        m_pLogon[i]->setAutoExclusive(true);
    }
    m_pFwBypass->setChecked(m_bFwBypass != 0);
    m_pDefaultSite->setChecked(m_nDefaultSite == 0);
    m_pDontSavePass->setChecked(m_bDontSavePass != 0);
}

void CSiteManagerDlg::PullControls()
{
    m_Host = m_pHost->text();
    m_Port = m_pPort->text();
    m_User = m_pUser->text();
    m_Pass = m_pPass->text();
    m_Account = m_pAccount->text();
    // Stays -1 when no button is checked, which ApplySiteChanges refuses.
    m_nLogontype = -1;
    for (int i = 0; i < 3; ++i) {
        if (m_pLogon[i]->isChecked())
            m_nLogontype = i;
    }
    m_bFwBypass = m_pFwBypass->isChecked() ? 1 : 0;
    m_nDefaultSite = m_pDefaultSite->isChecked() ? 0 : -1;
    m_bDontSavePass = m_pDontSavePass->isChecked() ? 1 : 0;
}

void CSiteManagerDlg::ShowSite(CSiteTreeItem* item)
{
    // From here on the fields belong to this item, and ApplySiteChanges will write them to it.
    // UpdateControls below goes by the selection instead, so callers select the item first.
    m_pShownItem = item;
    if (item != nullptr && !item->IsFolder()) {
        CSiteEntry& site = item->m_Record;
        m_Host = QString::fromStdString(site.m_Host);
        m_Port = QString::number(site.m_nPort);
        m_nLogontype = site.m_nLogontype;
        // Removes the password from the record itself, not just from the field.
        if (site.m_bDontSavePass)
            site.m_Pass.clear();
        // For other logon types the fields show "anonymous" and the password from the settings,
        // while the record keeps its own user and password. OnLogontype brings those back when the
        // user returns to a normal logon.
        if (site.m_nLogontype == 1 || site.m_nLogontype == 2) {
            m_User = QString::fromStdString(site.m_User);
            m_Pass = QString::fromStdString(site.m_Pass);
            m_Account = QString::fromStdString(site.m_Account);
        } else {
            m_User = QStringLiteral("anonymous");
            m_Pass = QString::fromStdString(CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD));
            m_Account.clear();
        }
        m_bFwBypass = site.m_bFwBypass;
        m_bDontSavePass = site.m_bDontSavePass;
        m_nDefaultSite = m_Tree.IsDefault(item) ? 0 : -1;
        // A type outside the list leaves nothing selected; ApplySiteChanges then falls back to
        // index 0.
        m_pServerType->setCurrentIndex(
            site.m_nServerType >= 0 && site.m_nServerType < SITETYPE_COUNT ? site.m_nServerType : -1);
        m_nLastServerType = site.m_nServerType;
        m_pComments->setPlainText(QString::fromStdString(site.m_Comments));
    } else {
        m_Host.clear();
        m_Port.clear();
        m_User.clear();
        m_Pass.clear();
        m_Account.clear();
        m_bFwBypass = 0;
        m_bDontSavePass = 0;
        m_nLogontype = -1;
        m_nDefaultSite = -1;
        m_pServerType->setCurrentIndex(-1);
        m_pComments->clear();
    }
    PushControls();
    UpdateControls();
}

void CSiteManagerDlg::UpdateControls()
{
    const CSiteTreeItem* item = SelectedItem();
    const bool site = item != nullptr && !item->IsFolder();
    const bool secure = CSiteStorage::IsSecureMode();
    // Everything in this list is on for a site and off for a folder or no selection. Controls not
    // in it, such as New Site, Cancel and Save and Exit, stay enabled throughout. The exceptions
    // are set afterwards.
    for (int id :
         {1019, 1050, 1130, 1206, 1207, 1138, 1139, 1140, 1, 1043, 1016, 1160, 1094, 1074, 1076, 1267, 1127, 1128})
        m_Controls.value(id)->setEnabled(site);
    if (site) {
        m_pUser->setReadOnly(m_nLogontype == 0);
        m_pPass->setReadOnly(m_nLogontype == 0);
        m_pAccount->setReadOnly(m_nLogontype != 2);
        // Off in secure mode, and off when the password is not to be saved, unless the logon is
        // anonymous. In that case the field stays enabled but is read-only, as set above.
        m_pPass->setEnabled(!((m_pDontSavePass->isChecked() && m_nLogontype != 0) || secure));
        m_pDontSavePass->setEnabled(m_nLogontype != 0 && !secure);
    } else {
        // A folder can still be deleted and renamed; the root can be neither.
        const bool notRoot = item != nullptr && item != m_Tree.Root();
        m_Controls.value(1019)->setEnabled(notRoot);
        m_Controls.value(1076)->setEnabled(notRoot);
        PushControls();
    }
}

bool CSiteManagerDlg::ApplySiteChanges()
{
    PullControls();
    CSiteTreeItem* item = m_pShownItem;
    // Nothing selected and folders have no details to check, so this counts as success and the
    // calling command goes on.
    if (item == nullptr || item->IsFolder())
        return true;
    // The selection returns to the faulty item before the message, so the user sees which site is
    // meant, and the focus then goes to the field. A literal text takes the place of the string
    // id.
    auto refuse = [this, item](unsigned textId, QWidget* field, const char* literal = nullptr) {
        SelectItem(item);
        if (literal != nullptr)
            ShowMessageBox(literal, MB_OK | MB_ICONWARNING);
        else
            ShowWarning(textId);
        field->setFocus();
        return false;
    };
    // The checks run in this order and stop at the first failure. The record is written only after
    // all of them have passed, so a refusal leaves it unchanged.
    if (m_Host.isEmpty())
        return refuse(kEnterHost, m_pHost);
    // toInt gives 0 for text that is no number, so this test covers that as well as a typed 0.
    if (m_Port.isEmpty() || m_Port.toInt() == 0)
        return refuse(kEnterPort, m_pPort);
    if (m_nLogontype == -1)
        return refuse(kSelectLogonType, m_pLogon[0]);
    if ((m_nLogontype == 1 || m_nLogontype == 2) && m_User.isEmpty())
        return refuse(kEnterUser, m_pUser);
    if (m_nLogontype == 2 && m_Account.isEmpty())
        return refuse(0, m_pAccount, "Please enter an account");

    if (m_pServerType->currentIndex() < 0)
        m_pServerType->setCurrentIndex(0);
    PushControls();
    CSiteEntry& site = item->m_Record;
    site.m_Host = m_Host.toStdString();
    site.m_nPort = m_Port.toInt();
    site.m_nLogontype = m_nLogontype;
    if (m_nLogontype == 1 || m_nLogontype == 2) {
        site.m_User = m_User.toStdString();
        site.m_Pass = m_Pass.toStdString();
        site.m_Account = m_Account.toStdString();
    }
    site.m_bFwBypass = m_bFwBypass;
    site.m_bDontSavePass = m_bDontSavePass;
    // Also clears a password left in the record from before, which an anonymous logon would not
    // have overwritten.
    if (m_bDontSavePass)
        site.m_Pass.clear();
    site.m_nServerType = m_pServerType->currentIndex();
    site.m_Comments = m_pComments->toPlainText().toStdString();
    if (m_nDefaultSite == 0 && !m_Tree.IsDefault(item)) {
        m_Tree.SetDefaultItem(item);
        for (QTreeWidgetItem* widgetItem : std::as_const(m_WidgetItems))
            RefreshIcon(widgetItem); // the default site is shown in bold
    }
    return true;
}

// Refills user and password to suit the new type. They come from the record, not from the fields,
// which may hold "anonymous" at this point: a site of user "bob" switched to anonymous and back
// shows "bob" again. The account field keeps its text.
void CSiteManagerDlg::OnLogontype()
{
    PullControls();
    const CSiteTreeItem* item = m_pShownItem;
    if (item == nullptr || item->IsFolder())
        return;
    if (m_nLogontype == 1 || m_nLogontype == 2) {
        m_User = QString::fromStdString(item->m_Record.m_User);
        m_Pass = m_bDontSavePass ? QString() : QString::fromStdString(item->m_Record.m_Pass);
    } else {
        m_User = QStringLiteral("anonymous");
        m_Pass = QString::fromStdString(CSettingsStore::GetText(OPTION_ANONYMOUSPASSWORD));
    }
    PushControls();
    UpdateControls();
}

// Empties the password field whether the box was just checked or unchecked. The record changes
// only when the details are applied.
void CSiteManagerDlg::OnDontSavePass()
{
    PullControls();
    m_pPass->setEnabled(!m_bDontSavePass);
    m_Pass.clear();
    PushControls();
}

void CSiteManagerDlg::OnSelchangeServertype()
{
    PullControls();
    const int type = m_pServerType->currentIndex();
    // The port follows the type only when it is the usual one of the type left behind: 21 becomes
    // 22 on the way to SFTP and 22 becomes 21 on the way back, while a port such as 2222 is kept.
    // The previous type is needed because the list reports only the new one.
    if (type == SITETYPE_SFTP && m_nLastServerType != SITETYPE_SFTP && m_Port == QLatin1String("21"))
        m_Port = QStringLiteral("22");
    else if (type != SITETYPE_SFTP && m_nLastServerType == SITETYPE_SFTP && m_Port == QLatin1String("22"))
        m_Port = QStringLiteral("21");
    PushControls();
    m_nLastServerType = type;
}

void CSiteManagerDlg::OnKillfocusHost()
{
    PullControls();
    CSiteTreeItem* item = m_pShownItem;
    if (item == nullptr || item->IsFolder())
        return;
    // Splits an address pasted into the host field. From "bob:pw@box:2121/pub" the part from the
    // slash goes to the remote folder, "bob" and "pw" to the user and password, "2121" to the
    // port, and "box" stays as the host. Work is done on a copy, so an early return leaves the
    // text in the field as typed.
    QString host = m_Host;
    const int colon = host.indexOf(QLatin1Char(':'));
    // The position of the colon gives the length of the scheme: 3 letters mean 6 characters to
    // remove with "://", and 4 letters mean 7. Schemes of these lengths other than the ones
    // compared here leave the field alone.
    if (colon != -1 && host.mid(colon + 1, 2) == QLatin1String("//")) {
        const QString scheme = host.left(colon + 3).toLower();
        if (colon == 3) {
            if (scheme != QLatin1String("ftp://"))
                return;
            host.remove(0, 6);
        } else if (colon == 4) {
            if (scheme == QLatin1String("ftps://"))
                m_pServerType->setCurrentIndex(SITETYPE_FTPS_IMPLICIT);
            else if (scheme == QLatin1String("sftp://"))
                m_pServerType->setCurrentIndex(SITETYPE_SFTP);
            else
                return;
            host.remove(0, 7);
        }
    }
    const int slash = host.indexOf(QLatin1Char('/'));
    if (slash != -1) {
        // There is no field for the remote folder in this window, so it goes straight into the
        // record.
        item->m_Record.m_RemoteDir = CRemotePath(host.mid(slash).toStdString()).GetPath();
        host.truncate(slash);
        if (host.isEmpty())
            return;
    }
    // The last '@' ends the credentials, so a password may contain one; the first colon ends the
    // user name, so a password may contain colons too.
    const int at = host.lastIndexOf(QLatin1Char('@'));
    if (at != -1) {
        const QString credentials = host.left(at);
        const int separator = credentials.indexOf(QLatin1Char(':'));
        if (separator == -1)
            return;
        host = host.mid(at + 1);
        m_User = credentials.left(separator);
        m_Pass = credentials.mid(separator + 1);
        m_nLogontype = 1;
        PushControls();
        UpdateControls();
    }
    const int lastColon = host.lastIndexOf(QLatin1Char(':'));
    // A colon inside brackets belongs to the host. In "[a::b]:2121" the last colon is behind the
    // bracket and starts the port; in "[a::b]" it is before the bracket, and the text stays whole.
    if (lastColon != -1 && lastColon > host.lastIndexOf(QLatin1Char(']'))) {
        m_Port = host.mid(lastColon + 1);
        host.truncate(lastColon);
    }
    m_Host = host;
    PushControls();
}

// ---- commands ----------------------------------------------------------------------------

void CSiteManagerDlg::StartEditing(CSiteTreeItem* item)
{
    if (QTreeWidgetItem* widgetItem = WidgetItemOf(item)) {
        m_pTree->setFocus();
        m_pTree->editItem(widgetItem);
    }
}

// Callers have applied the old item's fields by now or have none to keep. The name editor opens
// last, since Rebuild would delete the row being edited.
void CSiteManagerDlg::AfterNewItem(CSiteTreeItem* item)
{
    Rebuild();
    m_pShownItem = nullptr; // the new item's fields are shown without storing any
    SelectItem(item);
    ShowSite(item);
    StartEditing(item);
}

void CSiteManagerDlg::OnNewSite()
{
    if (ApplySiteChanges())
        AfterNewItem(m_Tree.NewSite(SelectedItem()));
}

void CSiteManagerDlg::OnNewFolder()
{
    if (ApplySiteChanges())
        AfterNewItem(m_Tree.NewFolder(SelectedItem()));
}

void CSiteManagerDlg::OnCopy()
{
    // The fields are applied before the copy is made, so it contains what was just typed.
    CSiteTreeItem* item = SelectedItem();
    if (item == nullptr || item->IsFolder() || !ApplySiteChanges())
        return;
    AfterNewItem(m_Tree.CopySite(item));
}

void CSiteManagerDlg::OnDelete()
{
    CSiteTreeItem* item = SelectedItem();
    if (item == nullptr || item == m_Tree.Root())
        return;
    // The details are not applied, so a site with invalid fields can be deleted too. The pointer
    // is dropped first because its item is about to go.
    m_pShownItem = nullptr;
    CSiteTreeItem* parent = m_Tree.DeleteItem(item);
    {
        // The current row still points to the deleted item. Moving to the parent before Rebuild
        // keeps that pointer from being taken as the selection, and with signals blocked no
        // handler sees the state in between.
        QSignalBlocker block(m_pTree);
        m_pTree->setCurrentItem(WidgetItemOf(parent));
        Rebuild();
        SelectItem(parent);
    }
    ShowSite(parent);
}

void CSiteManagerDlg::OnRename()
{
    CSiteTreeItem* item = SelectedItem();
    if (item != nullptr && item != m_Tree.Root())
        StartEditing(item);
}

bool CSiteManagerDlg::OnEndLabelEdit(CSiteTreeItem* item, const QString& text)
{
    const CSiteTree::RenameResult result = m_Tree.Rename(item, text.toStdString());
    // The row still shows the old name, so the editor opens again on it and the user can try
    // another one.
    if (result == CSiteTree::RenameResult::NameExists) {
        ShowWarning(kNameExists);
        StartEditing(item);
        return false;
    }
    // Done for a rejected name as well as an accepted one; the row takes its text from the model
    // either way.
    Rebuild();
    SelectItem(item);
    return result == CSiteTree::RenameResult::Accepted;
}

bool CSiteManagerDlg::OnDrop(CSiteTreeItem* item, CSiteTreeItem* target)
{
    CSiteTreeItem* moved = nullptr;
    const CSiteTree::DropResult result = m_Tree.Drop(item, target, &moved);
    if (result == CSiteTree::DropResult::Refused) {
        QApplication::beep();
        return false;
    }
    // The item to select is the one Drop hands back in `moved`. A result that is neither refused
    // nor moved leaves the rows as they are and still returns true.
    if (result == CSiteTree::DropResult::Moved) {
        Rebuild();
        SelectItem(moved);
        ShowSite(moved);
    }
    return true;
}

void CSiteManagerDlg::OnAdvanced()
{
    CSiteTreeItem* item = SelectedItem();
    if (item == nullptr || item->IsFolder())
        return;
    // The dialog gets the address of the record in the tree, not of a copy.
    CSiteAdvancedDlg dialog(&item->m_Record, this);
    dialog.DoModal();
}

void CSiteManagerDlg::Finish(int result)
{
    m_nResult = result;
    // Must come before clear: the handler of the selection change then finds no shown item and
    // does not try to apply the fields. The rows go before the tree because they point into it,
    // and the empty m_WidgetItems tells closeEvent that the dialog is finished.
    m_pShownItem = nullptr;
    m_pTree->clear();
    m_WidgetItems.clear();
    m_Tree.Clear();
    done(result == IDOK ? QDialog::Accepted : QDialog::Rejected);
}

void CSiteManagerDlg::OnOK()
{
    CSiteTreeItem* item = SelectedItem();
    if (item == nullptr || item->IsFolder() || !ApplySiteChanges())
        return;
    // A copy, so whatever CheckSitePassword puts into it reaches m_Site but not the tree that is
    // saved below.
    CSiteEntry site = item->m_Record;
    if (!CSiteStorage::CheckSitePassword(&site))
        return; // a cancelled prompt keeps the dialog open with nothing saved
    m_Site = site;
    CSiteStorage::SaveSites(m_Tree);
    Finish(IDOK);
}

void CSiteManagerDlg::OnSaveAndExit()
{
    if (!ApplySiteChanges())
        return;
    CSiteStorage::SaveSites(m_Tree);
    // The sites are saved, but the result is IDCANCEL because there is no site to connect to.
    Finish(IDCANCEL);
}

void CSiteManagerDlg::OnCancel() { Finish(IDCANCEL); }

// QDialog calls this for Escape; going through OnCancel makes sure the rows and the tree are
// cleared.
void CSiteManagerDlg::reject() { OnCancel(); }

void CSiteManagerDlg::closeEvent(QCloseEvent* event)
{
    // Closing the window counts as Cancel. The test for rows keeps Finish from running a second
    // time when the dialog has already ended through one of its buttons.
    if (isVisible() && m_nResult == IDCANCEL && !m_WidgetItems.isEmpty())
        Finish(IDCANCEL);
    event->accept();
}

void CSiteManagerDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter connects; Escape cancels. While a name is edited both go to the edit field.
    if (m_pTree->IsEditing())
        return;
    QDialog::keyPressEvent(event);
}

// ---- import and export -------------------------------------------------------------------

bool CSiteManagerDlg::ImportFile(const std::string& path)
{
    const bool imported = CSiteImport::ImportFile(m_Tree, path);
    // Needed after a failed import too, since the sites added before the failure are in the tree.
    Rebuild();
    return imported;
}

void CSiteManagerDlg::OnImport()
{
    if (!ApplySiteChanges())
        return;
    FileDialogCall call;
    call.open = true;
    call.defaultExtension = "xml";
    call.defaultFileName = "FTP Sites";
    call.filter = resources::LoadString(kXmlFilter);
    call.flags = OFN_FILEMUSTEXIST;
    if (std::optional<std::string> path = ShowFileDialog(call))
        ImportFile(*path);
}

bool CSiteManagerDlg::ExportTo(unsigned filterId, const char* extension, bool xml)
{
    // The export reads m_Tree, so the fields are applied first; changes not yet saved are
    // therefore included. False means invalid details, a cancelled file dialog or a failed export.
    if (!ApplySiteChanges())
        return false;
    // Passwords stay out of the file unless the user asks for them.
    const bool withPasswords =
        ShowMessageBox(resources::LoadString(kExportPasswordsQuestion), MB_YESNO | MB_ICONQUESTION) == IDYES;
    FileDialogCall call;
    call.open = false;
    call.defaultExtension = extension;
    call.defaultFileName = "FTP Sites";
    call.filter = resources::LoadString(filterId);
    call.flags = OFN_OVERWRITEPROMPT;
    const std::optional<std::string> path = ShowFileDialog(call);
    if (!path)
        return false;
    return xml ? CSiteExport::ExportXml(m_Tree, *path, withPasswords)
               : CSiteExport::ExportUrlList(m_Tree, *path, withPasswords);
}

void CSiteManagerDlg::OnExportUrlList() { ExportTo(kTextFilter, "txt", false); }

void CSiteManagerDlg::OnExportXml() { ExportTo(kXmlFilter, "xml", true); }
