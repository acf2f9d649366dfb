#pragma once

#include "dialogs/OptionsPage.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QListWidget;

// One installed language module as the options dialog sees it.
struct LanguageModuleInfo {
    std::string comments;  // names the language
    std::uint64_t version; // four 16-bit parts, most significant first
    std::unordered_map<unsigned int, std::string> strings;
};
// The installed modules of the product, in the order the program folder lists them.
using LanguageModuleSource = std::function<std::vector<LanguageModuleInfo>()>;

// The list of languages; the one in use is selected when the page opens.
class COptionsLanguagePage : public COptionsPage {
public:
    COptionsLanguagePage();

    void OnOK() override;

    std::set<std::string> m_Languages;
    QString m_Language; // chosen when the dialog ended with OK; empty when never opened

protected:
    void BuildExtra(QWidget* window, QVBoxLayout* layout) override;

private:
    QListWidget* m_pList = nullptr;
};
