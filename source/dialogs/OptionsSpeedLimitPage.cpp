/*
 * Edits the download and upload speed rules on copies, which go back to the settings store in
 * SaveRules. LoadRules has to run before the window is built: the list widgets are filled in
 * BuildExtra and after an edit, not by LoadRules. Both directions share one set of handlers, each
 * given the Side it works on. A widget row stands for the rule at the same position in the list,
 * so a handler that changes the rules refills the widget.
 */
#include "dialogs/OptionsSpeedLimitPage.h"

#include "dialogs/OptionsPages.h"
#include "dialogs/SpeedLimitRuleDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <iterator>

COptionsSpeedLimitPage::COptionsSpeedLimitPage() : COptionsPage(optionpages::SpeedLimit()) {}

void COptionsSpeedLimitPage::LoadRules()
{
    m_DownloadRules = CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_DOWNLOAD_RULES);
    m_UploadRules = CSettingsStore::CopySpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES);
}

namespace {

// Clones the rules rather than handing over the page's own, so the page keeps a full list after
// saving and later edits here do not reach the rules given to the store.
SpeedLimitRuleList Copies(const SpeedLimitRuleList& rules)
{
    SpeedLimitRuleList copies;
    for (const auto& rule : rules)
        copies.push_back(rule->Clone());
    return copies;
}

} // namespace

void COptionsSpeedLimitPage::SaveRules()
{
    // Each list is replaced and its option written in one step under the store's lock,
    // since transfer threads read the lists while they run.
    CSettingsStore::ReplaceSpeedLimitRules(SPEEDLIMIT_DOWNLOAD_RULES, Copies(m_DownloadRules));
    CSettingsStore::ReplaceSpeedLimitRules(SPEEDLIMIT_UPLOAD_RULES, Copies(m_UploadRules));
}

void COptionsSpeedLimitPage::BuildExtra(QWidget* window, QVBoxLayout* layout)
{
    // The first id goes to the list widget and the other four to the buttons, in the order of the
    // labels.
    static const int kDownloadIds[5] = {1180, 1174, 1178, 1181, 1176};
    static const int kUploadIds[5] = {1189, 1183, 1187, 1190, 1185};
    BuildSide(window, layout, m_Download, QStringLiteral("Download Speed Limit Rules"), kDownloadIds,
              {"&Add", "&Remove", "&Up", "D&own"});
    BuildSide(window, layout, m_Upload, QStringLiteral("Upload Speed Limit Rules"), kUploadIds,
              {"A&dd", "Re&move", "U&p", "Do&wn"});
}

void COptionsSpeedLimitPage::BuildSide(QWidget* window, QVBoxLayout* layout, Side& side, const QString& title,
                                       const int ids[5], const QStringList& labels)
{
    auto* box = new QGroupBox(title, window);
    auto* grid = new QGridLayout(box);
    side.list = new QListWidget(box);
    side.list->setProperty("controlId", ids[0]);
    grid->addWidget(side.list, 0, 0, 4, 1);
    QPushButton* buttons[4];
    for (int index = 0; index < 4; ++index) {
        buttons[index] = new QPushButton(labels[index], box);
        buttons[index]->setProperty("controlId", ids[index + 1]);
        grid->addWidget(buttons[index], index, 1);
    }
    layout->addWidget(box);
    // The handlers hold side by reference, so it has to outlive the box; both callers pass a
    // member of the page. The box is the context object, which ends the connections when it is
    // destroyed.
    QObject::connect(buttons[0], &QPushButton::clicked, box, [this, &side] { OnAdd(side); });
    QObject::connect(buttons[1], &QPushButton::clicked, box, [this, &side] { OnRemove(side); });
    QObject::connect(buttons[2], &QPushButton::clicked, box, [this, &side] { OnMove(side, -1); });
    QObject::connect(buttons[3], &QPushButton::clicked, box, [this, &side] { OnMove(side, 1); });
    QObject::connect(side.list, &QListWidget::itemDoubleClicked, box, [this, &side] { OnEdit(side); });
    Fill(side);
}

void COptionsSpeedLimitPage::Fill(Side& side)
{
    side.list->clear();
    for (const auto& rule : *side.rules)
        side.list->addItem(QString::fromStdString(rule->GetDisplayText()));
}

void COptionsSpeedLimitPage::OnAdd(Side& side)
{
    CSpeedRuleDlg dialog(Window());
    if (dialog.DoModal() != 1)
        return;
    side.rules->push_back(dialog.GetRule());
    Fill(side);
}

void COptionsSpeedLimitPage::OnEdit(Side& side)
{
    const int row = side.list->currentRow();
    if (row < 0)
        return;
    auto rule = std::next(side.rules->begin(), row);
    CSpeedRuleDlg dialog(Window());
    dialog.SetRule(rule->get());
    if (dialog.DoModal() != 1)
        return;
    *rule = dialog.GetRule();
    Fill(side);
    side.list->setCurrentRow(row);
}

void COptionsSpeedLimitPage::OnRemove(Side& side)
{
    const int row = side.list->currentRow();
    if (row < 0)
        return;
    side.rules->erase(std::next(side.rules->begin(), row));
    Fill(side);
}

void COptionsSpeedLimitPage::OnMove(Side& side, int by)
{
    const int row = side.list->currentRow();
    const int target = row + by;
    // With no row selected, row is -1 and moving down gives target 0, so row needs its own test.
    // Moving up from row 0 gives -1, and moving down from row 2 of three rules gives 3; both are
    // refused.
    if (row < 0 || target < 0 || target >= static_cast<int>(side.rules->size()))
        return;
    std::swap(*std::next(side.rules->begin(), row), *std::next(side.rules->begin(), target));
    Fill(side);
    // Refilling clears the selection; setting it to the moved rule lets repeated clicks carry it
    // further.
    side.list->setCurrentRow(target);
}
