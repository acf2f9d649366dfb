// Feeds arbitrary stored texts to the speed-limit rules: one rule, and a whole stored list.
// Beyond memory safety it checks that a rule read from a text writes a text that reads
// back to the same rule, and that its display text and activity can be asked at any time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/SettingsStore.h"
#include "core/SpeedLimitRule.h"

using fuzzsupport::Check;

namespace {

void CheckRule(const CSpeedLimitRule& rule, std::time_t now)
{
    const std::string text = rule.GetText();
    const auto again = CSpeedLimitRule::Parse(text);
    Check(again != nullptr);
    Check(again->GetText() == text);
    (void)rule.GetDisplayText();
    (void)rule.IsActive(now);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::ConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::time_t now = 978'307'200 + static_cast<std::time_t>(size) * 86'413;
    if (const auto rule = CSpeedLimitRule::Parse(text))
        CheckRule(*rule, now);

    SpeedLimitRuleList list;
    CSettingsStore::ParseSpeedLimitRules(list, text);
    for (const auto& rule : list)
        CheckRule(*rule, now);
    SpeedLimitRuleList again;
    CSettingsStore::ParseSpeedLimitRules(again, CSettingsStore::GetSpeedLimitRulesText(list));
    Check(CSettingsStore::GetSpeedLimitRulesText(again) == CSettingsStore::GetSpeedLimitRulesText(list));
    (void)CSettingsStore::FirstActiveRuleSpeed(list, now);
    return 0;
}
