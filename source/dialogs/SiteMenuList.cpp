/*
 * Fills a menu from the stored sites by giving CSiteStorage::LoadSites callbacks that treat its
 * opaque handles as QMenu pointers. Each added action takes the next command id and pushes one
 * entry to m_Sites, so SiteOf can turn a chosen id back into its record by subtraction.
 */
#include "dialogs/SiteMenuList.h"

#include "ResourceText.h"
#include "dialogs/SiteStorage.h"

#include <QAction>
#include <QMenu>

namespace {

constexpr unsigned kEmptyFolder = 3072; // "Empty folder"

} // namespace

bool CSiteMenuList::AddSite(CSiteMenuList* list, const std::string& name, QMenu* menu, std::optional<CSiteEntry> site,
                            bool isDefault)
{
    QAction* action = menu->addAction(QString::fromStdString(name));
    action->setData(list->m_nNextId);
    action->setProperty("commandId", list->m_nNextId);
    // An item without a record is the placeholder; it still uses up an id, which keeps the ids and
    // m_Sites in step.
    if (!site)
        action->setEnabled(false);
    if (isDefault) {
        menu->setDefaultAction(action);
        QFont font = action->font();
        font.setBold(true);
        action->setFont(font);
    }
    ++list->m_nNextId;
    list->m_Sites.push_back(std::move(site));
    return true;
}

bool CSiteMenuList::AddFolder(const std::string& name, QMenu** menu)
{
    *menu = (*menu)->addMenu(QString::fromStdString(name));
    return true;
}

bool CSiteMenuList::EndFolder(CSiteMenuList* list, const std::string&, QMenu* menu)
{
    // The walk calls this after the folder's children, so a menu without actions had no content.
    if (menu->actions().isEmpty())
        AddSite(list, resources::LoadString(kEmptyFolder), menu, std::nullopt, false);
    return true;
}

void CSiteMenuList::Load(QMenu* menu)
{
    m_nFirstId = m_nNextId;
    SiteWalkCallbacks callbacks;
    callbacks.site = [this](const std::string& name, SiteHandle parent, CSiteEntry site, bool isDefault) {
        return AddSite(this, name, static_cast<QMenu*>(parent), std::move(site), isDefault);
    };
    callbacks.folder = [](const std::string& name, SiteHandle* handle) {
        auto* menu = static_cast<QMenu*>(*handle);
        const bool added = AddFolder(name, &menu);
        *handle = menu;
        return added;
    };
    callbacks.folderEnd = [this](const std::string& name, SiteHandle handle) {
        return EndFolder(this, name, static_cast<QMenu*>(handle));
    };
    CSiteStorage::LoadSites(menu, callbacks);
}

const CSiteEntry* CSiteMenuList::SiteOf(int id) const
{
    // With m_nFirstId 10, id 12 reads m_Sites[2]; id 9 gives index -1 and so null.
    const int index = id - m_nFirstId;
    if (index < 0 || index >= static_cast<int>(m_Sites.size()) || !m_Sites[index])
        return nullptr;
    return &*m_Sites[index];
}
