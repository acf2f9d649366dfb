#pragma once

#include "dialogs/SiteEntry.h"

#include <optional>
#include <string>
#include <vector>

class QMenu;

// The drop-down menu of the stored sites: one sub-menu per folder, one item per site, the
// default site in bold, and a disabled "Empty folder" item in a folder without content.
// Command ids run from m_nNextId in walking order, one per item, placeholders included;
// m_Sites holds each id's record (none for a placeholder).
class CSiteMenuList {
public:
    int m_nNextId = 10;
    int m_nFirstId = 10;
    std::vector<std::optional<CSiteEntry>> m_Sites;

    static bool AddSite(CSiteMenuList* list, const std::string& name, QMenu* menu, std::optional<CSiteEntry> site,
                        bool isDefault);
    static bool AddFolder(const std::string& name, QMenu** menu);
    static bool EndFolder(CSiteMenuList* list, const std::string& name, QMenu* menu);

    // Fills `menu` from the stored sites.
    void Load(QMenu* menu);
    // The site of a chosen command id; null for a placeholder or an id of no item.
    const CSiteEntry* SiteOf(int id) const;
};
