/*
 * Offers the names in m_Languages as a list, marks the stored one and on OK puts the marked name
 * into m_Language; the set is read once, so it must be filled before the window is built.
 */
#include "dialogs/OptionsLanguagePage.h"

#include "core/SettingsStore.h"
#include "dialogs/OptionsPages.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

COptionsLanguagePage::COptionsLanguagePage() : COptionsPage(optionpages::Language()) {}

void COptionsLanguagePage::BuildExtra(QWidget* window, QVBoxLayout* layout)
{
    auto* label = new QLabel(QStringLiteral("Please select the language, Morovanta should use:"), window);
    m_pList = new QListWidget(window);
    m_pList->setProperty("controlId", 1053);
    layout->addWidget(label);
    layout->addWidget(m_pList);
    std::string current = CSettingsStore::GetText(OPTION_LANGUAGE);
    // An empty option counts as English. A stored name that is not in m_Languages matches no row
    // here.
    if (current.empty())
        current = "English";
    for (const std::string& name : m_Languages) {
        m_pList->addItem(QString::fromStdString(name));
        if (name == current)
            m_pList->setCurrentRow(m_pList->count() - 1);
    }
}

void COptionsLanguagePage::OnOK()
{
    // The list is null until BuildExtra has run, so a page that was not opened yields an empty
    // name.
    const QListWidgetItem* chosen = m_pList ? m_pList->currentItem() : nullptr;
    m_Language = chosen && chosen->isSelected() ? chosen->text() : QString();
}
