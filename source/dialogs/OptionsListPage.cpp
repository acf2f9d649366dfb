/*
 * Lets the user edit a sorted list of names that is stored as one text. Building the window splits
 * that text into rows and empties it; from then on the list widget holds the names, until
 * RebuildStoredText joins them again. That call has to come while the window still exists. In
 * between, signals from the list and the entry field keep the Add and Remove buttons in step with
 * the gate check.
 */
#include "dialogs/OptionsListPage.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

COptionsListPage::COptionsListPage(const OptionPageSpec& spec, NameListSpec list) : COptionsPage(spec), m_List(list) {}

// Reads the stored number and not the check box; ApplyRule pulls the checks before it calls
// OnChanged, so the value is current there.
bool COptionsListPage::Gate() const { return m_List.gateId == 0 || Number(m_List.gateId) != 0; }

void COptionsListPage::BuildExtra(QWidget* window, QVBoxLayout* layout)
{
    auto* grid = new QGridLayout;
    m_pList = new QListWidget(window);
    m_pList->setSortingEnabled(true);
    m_pList->setProperty("controlId", m_List.listId);
    m_pEntry = new QLineEdit(window);
    m_pEntry->setProperty("controlId", m_List.entryId);
    if (m_List.upperCase)
        m_pEntry->setMaxLength(10);
    m_pAdd = new QPushButton(QStringLiteral("&Add"), window);
    m_pAdd->setProperty("controlId", m_List.addId);
    m_pRemove = new QPushButton(QStringLiteral("&Remove"), window);
    m_pRemove->setProperty("controlId", m_List.removeId);
    grid->addWidget(m_pList, 0, 0, 3, 1);
    grid->addWidget(m_pEntry, 0, 1);
    grid->addWidget(m_pAdd, 1, 1);
    grid->addWidget(m_pRemove, 2, 1);
    layout->addLayout(grid);

    // The stored text: names up to each ";" after the first character; text after the
    // last ";" is not a complete name.
    QString rest = Text(m_List.listId);
    // "a;b;c" adds a and b and leaves c behind. A ";" at position 0 ends the loop as well.
    for (int at = rest.indexOf(';'); at > 0; at = rest.indexOf(';')) {
        m_pList->addItem(rest.left(at));
        rest.remove(0, at + 1);
    }
    // Empty now: the dialog rebuilds the text from the list on OK.
    SetText(m_List.listId, QString());
    if (!m_List.gateId && m_pList->count() > 0)
        m_pList->setCurrentRow(0);

    // Connected after the filling, so the steps above run no handler. The first button states come
    // from OnChanged, which BuildWindow reaches through ApplyRule.
    QObject::connect(m_pEntry, &QLineEdit::textChanged, window, [this] { UpdateAdd(); });
    QObject::connect(m_pList, &QListWidget::itemSelectionChanged, window, [this] { UpdateRemove(); });
    QObject::connect(m_pAdd, &QPushButton::clicked, window, [this] { OnAdd(); });
    QObject::connect(m_pRemove, &QPushButton::clicked, window, [this] { OnRemove(); });
}

void COptionsListPage::OnChanged()
{
    if (!m_pList)
        return;
    m_pList->setEnabled(Gate());
    m_pEntry->setEnabled(Gate());
    UpdateAdd();
    UpdateRemove();
}

void COptionsListPage::UpdateAdd()
{
    // Case is ignored because OnAdd changes it: with "TXT" in the list, "txt" would become a
    // duplicate.
    const QString name = m_pEntry->text();
    bool known = false;
    for (int row = 0; row < m_pList->count(); ++row)
        known = known || m_pList->item(row)->text().compare(name, Qt::CaseInsensitive) == 0;
    m_pAdd->setEnabled(Gate() && !name.isEmpty() && !known);
}

void COptionsListPage::UpdateRemove() { m_pRemove->setEnabled(Gate() && !m_pList->selectedItems().isEmpty()); }

void COptionsListPage::OnAdd()
{
    const QString name = m_List.upperCase ? m_pEntry->text().toUpper() : m_pEntry->text().toLower();
    if (!name.isEmpty())
        m_pList->addItem(name);
    m_pList->clearSelection();
    m_pEntry->clear();
    m_pAdd->setEnabled(false);
    m_pRemove->setEnabled(false);
}

void COptionsListPage::OnRemove()
{
    const auto selected = m_pList->selectedItems();
    if (selected.isEmpty())
        return;
    // Deleting the item also takes it out of the widget.
    delete selected.first();
    m_pList->clearSelection();
    m_pRemove->setEnabled(false);
}

QStringList COptionsListPage::Names() const
{
    QStringList names;
    for (int row = 0; m_pList && row < m_pList->count(); ++row)
        names << m_pList->item(row)->text();
    return names;
}

void COptionsListPage::RebuildStoredText()
{
    // A text that is not empty has already been rebuilt, so a second call changes nothing.
    if (!WindowExists() || !Text(m_List.listId).isEmpty())
        return;
    QString text;
    for (const QString& name : Names())
        text += name + ';';
    // Rows a and b give "a;b;", and an empty list gives ";", which BuildExtra reads back as no
    // rows.
    while (text.endsWith(';'))
        text.chop(1);
    SetText(m_List.listId, text + ';');
}
