#pragma once

#include "core/SettingsStore.h"
#include "dialogs/OptionsPage.h"

class QListWidget;

// The speed limits of downloads and uploads: none, a constant speed or a list of rules in
// the order the engine tries them. The page edits copies of the store's rule lists.
class COptionsSpeedLimitPage : public COptionsPage {
public:
    COptionsSpeedLimitPage();

    // Copies of the store's lists in; the page's lists back into the store (under its lock).
    void LoadRules();
    void SaveRules();

    SpeedLimitRuleList m_DownloadRules;
    SpeedLimitRuleList m_UploadRules;

protected:
    void BuildExtra(QWidget* window, QVBoxLayout* layout) override;

private:
    struct Side {
        SpeedLimitRuleList* rules;
        QListWidget* list = nullptr;
    };
    void BuildSide(QWidget* window, QVBoxLayout* layout, Side& side, const QString& title, const int ids[5],
                   const QStringList& labels);
    void Fill(Side& side);
    void OnAdd(Side& side);
    void OnEdit(Side& side);
    void OnRemove(Side& side);
    void OnMove(Side& side, int by);

    Side m_Download{&m_DownloadRules};
    Side m_Upload{&m_UploadRules};
};
