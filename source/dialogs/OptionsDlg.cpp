/*
 * Fills option pages from the settings store, runs them as one dialog and writes them back after
 * OK. Each page carries a table of fields, and LoadField and SaveField translate a field between
 * its control and its stored form, so a change to one usually needs its mirror in the other. Show
 * gives the required order: LoadOptions, the modal run, SaveOptions. OnOK stands in between and
 * keeps the dialog open while a page or a value check refuses, so saving starts from checked
 * input. Options spread over several fields are gathered first and stored once.
 */
#include "dialogs/OptionsDlg.h"

#include "ResourceText.h"
#include "core/HelpFile.h"
#include "core/OptionTable.h"
#include "core/PasswordStore.h"
#include "core/SettingsStore.h"
#include "platform/UserInterfaceHooks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// The standard text-to-integer rule: leading blanks, a sign, digits; anything else is 0.
// Digits beyond the range of an int give its nearest end, so a huge entry stays out of range.
int TextNumber(const QString& text)
{
    // "12abc" gives 12 and "abc" gives 0. The clamp turns 99999999999 into 2147483647, where a
    // bare cast could wrap it into a value that passes a range check.
    const long long value = std::strtoll(text.toStdString().c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Fills the placeholders from left to right: with {15, 500} the first %d becomes 15, and the
// search then finds the second one for 500. The order of the arguments must therefore match the
// text; an empty list returns it unchanged.
QString FormatMessage(unsigned int id, std::initializer_list<int> args)
{
    QString text = resources::Text(id);
    for (int arg : args)
        text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(arg));
    return text;
}

std::string Std(const QString& text) { return text.toStdString(); }

// Turns one stored option into what its control shows. The first entry of ids is the control that
// holds the value; text, password and list controls take text, the others a number.
void LoadField(COptionsPage& page, const OptionField& field)
{
    const int id = field.ids[0];
    const int option = field.option;
    const bool textControl = field.control == FieldControl::Text || field.control == FieldControl::Password ||
                             field.control == FieldControl::List;
    switch (field.store) {
    case FieldStore::None:
        return;
    case FieldStore::Plain:
        if (textControl)
            page.SetText(id, QString::fromStdString(CSettingsStore::GetText(option)));
        else
            page.SetNumber(id, CSettingsStore::GetNumber(option));
        return;
    case FieldStore::Inverted:
        page.SetNumber(id, CSettingsStore::GetNumber(option) == 0 ? 1 : 0);
        return;
    case FieldStore::DecimalText:
        page.SetText(id, QString::number(CSettingsStore::GetNumber(option)));
        return;
    case FieldStore::NotZero:
        page.SetNumber(id, CSettingsStore::GetNumber(option) != 0 ? 1 : 0);
        return;
    case FieldStore::Scrambled:
        page.SetText(id, QString::fromStdString(CPasswordStore::OptionPassword(option)));
        return;
    // The three time parts split one count of seconds: 7384 shows as 2 hours, 3 minutes and 4
    // seconds. Hours are not cut at a day, so 90000 shows as 25.
    case FieldStore::Hours:
        page.SetNumber(id, CSettingsStore::GetNumber(option) / 3600);
        return;
    case FieldStore::Minutes:
        page.SetNumber(id, (CSettingsStore::GetNumber(option) / 60) % 60);
        return;
    case FieldStore::Seconds:
        page.SetNumber(id, CSettingsStore::GetNumber(option) % 60);
        return;
    // The stored bit means hidden while the box means shown, hence the reversal: a set bit gives
    // an unticked box.
    case FieldStore::ShownWhenBitClear:
        page.SetNumber(id, (CSettingsStore::GetNumber(option) & field.bit) == 0 ? 1 : 0);
        return;
    // The box has no stored value of its own; it is ticked when the text option it belongs to
    // holds something.
    case FieldStore::SetWhenNotEmpty:
        page.SetNumber(id, CSettingsStore::GetText(option).empty() ? 0 : 1);
        return;
    }
}

// The check of the same page that says whether a text option is used at all.
const OptionField* UseFlagOf(const COptionsPage& page, int option)
{
    // A null result means that the text has no such check and is saved as typed.
    for (const OptionField& field : page.Spec().fields) {
        if (field.option == option && field.store == FieldStore::SetWhenNotEmpty)
            return &field;
    }
    return nullptr;
}

// Two options get a fallback instead of a refusal: a negative maximum size is stored as 1024, and
// a transfer count outside 0 to 10 as 2, so an entry of 11 saves 2. Other numbers pass through as
// read.
int DecimalValue(const COptionsPage& page, const OptionField& field)
{
    const int value = TextNumber(page.Text(field.ids[0]));
    if (field.option == OPTION_PRIMARYTRANSFERMAXSIZE && value < 0)
        return 1024;
    if (field.option == OPTION_TRANSFERAPICOUNT && (value < 0 || value > 10))
        return 2;
    return value;
}

// Values gathered from several fields of one option (a time in parts, hidden-column bits).
struct Combined {
    // Has to start at zero, because the parts are added or OR-ed into it and the sum then replaces
    // the stored value.
    int value = 0;
};

// The reverse of LoadField. Most kinds are written at once; time parts and column bits only go
// into `combined`, which SaveOptions writes after the last field.
void SaveField(const COptionsPage& page, const OptionField& field, std::map<int, Combined>& combined)
{
    const int id = field.ids[0];
    const int option = field.option;
    const bool textControl = field.control == FieldControl::Text || field.control == FieldControl::Password ||
                             field.control == FieldControl::List;
    switch (field.store) {
    // The check of a text option is not written here; the Plain text field of the same option
    // reads it through UseFlagOf.
    case FieldStore::None:
    case FieldStore::SetWhenNotEmpty:
        return;
    case FieldStore::Plain:
        if (!textControl) {
            CSettingsStore::SetValue(option, page.Number(id));
        } else if (const OptionField* flag = UseFlagOf(page, option)) {
            // An unticked check stores empty text, which is also what makes LoadField show it
            // unticked next time. A ticked check with no text therefore comes back unticked too.
            CSettingsStore::SetValue(option, page.Number(flag->ids[0]) ? Std(page.Text(id)) : std::string());
        } else {
            CSettingsStore::SetValue(option, Std(page.Text(id)));
        }
        return;
    case FieldStore::Inverted:
        CSettingsStore::SetValue(option, page.Number(id) ? 0 : 1);
        return;
    case FieldStore::DecimalText:
        CSettingsStore::SetValue(option, DecimalValue(page, field));
        return;
    case FieldStore::NotZero:
        if (option == OPTION_LOCALCOLUMNSORTDIRECTION || option == OPTION_REMOTECOLUMNSORTDIRECTION) {
            // The file list keeps its sort direction here; only the on/off state changes.
            const int stored = CSettingsStore::GetNumber(option);
            // A stored 2 stays 2 while the box is ticked; 1 is written only when sorting goes from
            // off to on.
            if (page.Number(id) && stored == 0)
                CSettingsStore::SetValue(option, 1);
            else if (!page.Number(id) && stored != 0)
                CSettingsStore::SetValue(option, 0);
        } else {
            CSettingsStore::SetValue(option, page.Number(id));
        }
        return;
    case FieldStore::Scrambled:
        CPasswordStore::SetOptionPassword(option, Std(page.Text(id)));
        return;
    // Hours, minutes and seconds name the same option, so their shares meet in one entry: 2, 3 and
    // 4 add up to 7200 + 180 + 4 = 7384.
    case FieldStore::Hours:
        combined[option].value += page.Number(id) * 3600;
        return;
    case FieldStore::Minutes:
        combined[option].value += page.Number(id) * 60;
        return;
    case FieldStore::Seconds:
        combined[option].value += page.Number(id);
        return;
    // The bare access in the else branch creates the entry with 0. Without it, an option whose
    // columns are all shown would have no entry, and its old hidden bits would stay stored.
    case FieldStore::ShownWhenBitClear:
        if (!page.Number(id))
            combined[option].value |= field.bit;
        else
            combined[option];
        return;
    }
}

} // namespace

COptionsDlg::COptionsDlg(QWidget* parent)
    : CSAPrefsDlg(parent), m_OpenHelp([](const QUrl& address) { QDesktopServices::openUrl(address); })
{
    // The store is initialised here, ahead of the reads in LoadOptions.
    CSettingsStore::Init();
    m_HelpFile = ProgramHelpFile();
}

void COptionsDlg::OnInitDialog()
{
    CSAPrefsDlg::OnInitDialog();
    // No help file is shipped with every build: Help is offered only when there is one.
    HelpButton()->setEnabled(QFileInfo(QString::fromStdString(m_HelpFile)).isFile());
}

// The file is looked up again on each call, as it can vanish while the dialog is open. The topic
// becomes the address fragment; a page without a title id, or no current page, falls back to the
// general options topic.
void COptionsDlg::OnHelp()
{
    const QString file = QString::fromStdString(m_HelpFile);
    if (!QFileInfo(file).isFile() || !m_OpenHelp)
        return;
    QUrl address = QUrl::fromLocalFile(file);
    const auto page = m_PageTitleIds.find(GetCurrentPage());
    address.setFragment(QString::fromStdString(page != m_PageTitleIds.end() ? OptionsPageHelpTopic(page->second)
                                                                            : std::string(kHelpOptionsTopic)));
    m_OpenHelp(address);
}

// The cast is unchecked, so each page passed in must really be a COptionsPage although the
// parameter allows the base type. The list only points to the pages, and its order is the order of
// loading, checking and saving.
bool COptionsDlg::AddPage(CSAPrefsSubDlg& page, unsigned int titleId, CSAPrefsSubDlg* parent)
{
    m_PageList.push_back(static_cast<COptionsPage*>(&page));
    m_PageTitleIds[&page] = titleId;
    return CSAPrefsDlg::AddPage(page, resources::Text(titleId), parent);
}

// Run it once per dialog object, since AddPage appends to m_PageList and nothing in this class
// empties it. Each parent is added ahead of its children. The fields are loaded only after the
// whole list is built.
void COptionsDlg::LoadOptions()
{
    AddPage(m_Connection2, 2800);
    AddPage(m_Firewall, 2803, &m_Connection2);
    AddPage(m_Proxy, 2811, &m_Connection2);
    AddPage(m_FtpProxy, 2804, &m_Connection2);
    AddPage(m_Gss, 2805, &m_Connection2);
    AddPage(m_DirCache, 2802, &m_Connection2);
    AddPage(m_Ident, 2806, &m_Connection2);
    AddPage(m_Sftp, 2817, &m_Connection2);
    AddPage(m_Transfer, 2814);
    AddPage(m_Type, 2815, &m_Transfer);
    AddPage(m_SpeedLimit, 2813, &m_Transfer);
    AddPage(m_Compression, 2820, &m_Transfer);
    AddPage(m_Interface, 2807);
    AddPage(m_LocalView, 2809, &m_Interface);
    AddPage(m_RemoteView, 2812, &m_Interface);
    AddPage(m_Language, 2808, &m_Interface);
    AddPage(m_Misc, 2810, &m_Interface);
    AddPage(m_ViewEdit, 2816, &m_Interface);
    AddPage(m_PaneLayout, 2818, &m_Interface);
    AddPage(m_Logging, 2819, &m_Interface);
    AddPage(m_Debug, 2801);
    SetCaptionText(QStringLiteral("Morovanta"));

    for (COptionsPage* page : m_PageList) {
        for (const OptionField& field : page->Spec().fields)
            LoadField(*page, field);
    }
    // The speed limit rules and the language list are loaded by their own calls, apart from the
    // field tables.
    m_SpeedLimit.LoadRules();
    LoadLanguageList();
}

void COptionsDlg::LoadLanguageList()
{
    // English needs no module, so it is offered even when no module source is set.
    m_Language.m_Languages.insert("English");
    if (!m_LanguageModules)
        return;
    for (const LanguageModuleInfo& module : m_LanguageModules())
        m_Language.m_Languages.insert(module.comments);
}

// An empty stored language counts as English, so choosing English then changes nothing. When no
// module matches the choice, the setting and the texts stay as they were and the result is false.
bool COptionsDlg::ApplyLanguage()
{
    std::string current = CSettingsStore::GetText(OPTION_LANGUAGE);
    if (current.empty())
        current = "English";
    const std::string chosen = m_Language.m_Language.toStdString();
    if (chosen.empty() || chosen == current)
        return false;
    // An empty set of replacements is passed for English, which has no module to take strings
    // from.
    if (chosen == "English") {
        CSettingsStore::SetValue(OPTION_LANGUAGE, chosen);
        resources::ReplaceStrings({});
        return true;
    }
    constexpr std::uint64_t kMinimumVersion =
        (std::uint64_t{2} << 48) | (std::uint64_t{2} << 32) | (std::uint64_t{8} << 16);
    std::uint64_t best = 0;
    bool switched = false;
    for (const LanguageModuleInfo& module :
         m_LanguageModules ? m_LanguageModules() : std::vector<LanguageModuleInfo>{}) {
        // The chosen name need only occur within the module's comments. Of several matches the
        // highest version wins in whatever order they come: 2.2.9 after 2.2.8 replaces its
        // strings, and 2.2.8 after 2.2.9 is skipped.
        if (module.comments.find(chosen) == std::string::npos || module.version <= best)
            continue;
        best = module.version;
        if (best >= kMinimumVersion) {
            CSettingsStore::SetValue(OPTION_LANGUAGE, chosen);
            resources::ReplaceStrings(module.strings);
            switched = true;
        }
    }
    // Since `best` is the highest match, the message appears only when matches exist and all of
    // them are too old.
    if (best != 0 && best < kMinimumVersion)
        platform::ShowMessageBox(resources::LoadString(resources::text::kLanguageModuleTooOld), platform::MB_OK);
    return switched;
}

void COptionsDlg::SaveOptions()
{
    // Taken from the page, not the store, so the choice just made decides whether the interval is
    // saved.
    const bool keepAlive = m_Connection2.Number(1001) != 0;
    std::map<int, Combined> combined;
    // Every page's values in one write of the settings; ends before ApplyLanguage, which
    // may ask the user.
    CSettingsStore::WriteBatch batch;
    for (COptionsPage* page : m_PageList) {
        for (const OptionField& field : page->Spec().fields) {
            // The keep-alive interval is left as stored while keep-alive is off.
            if (!keepAlive && (field.option == OPTION_INTERVALLOW || field.option == OPTION_INTERVALHIGH))
                continue;
            SaveField(*page, field, combined);
        }
    }
    // Waits until all pages are through, because only then does each sum hold all its parts.
    for (const auto& [option, value] : combined)
        CSettingsStore::SetValue(option, value.value);
    batch.Finish();
    ApplyLanguage();
    m_SpeedLimit.SaveRules();
}

bool COptionsDlg::Show()
{
    LoadOptions();
    // Any result other than 1 skips SaveOptions.
    if (DoModal() != 1)
        return false;
    SaveOptions();
    return true;
}

namespace {

// One check of the values that the pages leave to the dialog.
struct ValueCheck {
    // When this returns false the check is skipped, so a port left wrong for a proxy that is
    // switched off does not block OK.
    std::function<bool()> onlyWhen;
    std::function<bool()> passes;
    QString message;
    COptionsPage* page;
    int focusId;
};

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

} // namespace

// Reports only the first failure, so the order of the table matters: each limit is tested alone
// before the pair is compared. OnOK calls it after UpdateData(true) has succeeded on the pages.
bool COptionsDlg::CheckValues()
{
    COptionsPage& c = m_Connection2;
    COptionsPage& p = m_Proxy;
    COptionsPage& f = m_Firewall;
    COptionsPage& i = m_Ident;
    const auto always = [] { return true; };
    const auto keepAlive = [&c] { return c.Number(1001) != 0; };
    const auto viaProxy = [&p] { return p.Number(1138) != 0; };
    const auto portRange = [&f] { return f.Number(1083) != 0; };
    const auto ident = [&i] { return i.Number(1087) != 0; };
    const auto number = [](COptionsPage& page, int id) { return TextNumber(page.Text(id)); };
    // Keep-alive limits may be equal, so 30 and 30 pass, while the port range must rise, so 5000
    // and 5000 are refused. The unsigned cast in the timeout check lets one comparison reject
    // negatives too, as -1 becomes a huge number.
    const ValueCheck checks[] = {
        {keepAlive, [&] { return InRange(number(c, 1052), 15, 500); },
         FormatMessage(resources::text::kKeepAliveLowerOutOfRange, {15, 500}), &c, 1052},
        {keepAlive, [&] { return InRange(number(c, 1051), 15, 500); },
         FormatMessage(resources::text::kKeepAliveUpperOutOfRange, {15, 500}), &c, 1051},
        {keepAlive, [&] { return number(c, 1052) <= number(c, 1051); },
         FormatMessage(resources::text::kKeepAliveBordersReversed, {}), &c, 1052},
        {always, [&] { return static_cast<unsigned>(c.Number(1193)) <= 999; },
         FormatMessage(resources::text::kTimeoutOutOfRange, {0, 999}), &c, 1193},
        {always, [&] { return InRange(number(c, 1075), 0, 999); },
         FormatMessage(resources::text::kRetriesOutOfRange, {0, 999}), &c, 1075},
        {always, [&] { return InRange(number(c, 1018), 0, 999); },
         FormatMessage(resources::text::kRetryDelayOutOfRange, {0, 999}), &c, 1018},
        {viaProxy, [&] { return !p.Text(1131).isEmpty(); }, FormatMessage(resources::text::kEnterProxyHost, {}), &p,
         1131},
        {viaProxy, [&] { return InRange(number(p, 1133), 1, 65534); },
         FormatMessage(resources::text::kEnterProxyPort, {}), &p, 1133},
        {portRange, [&] { return InRange(number(f, 1086), 1, 65534); },
         FormatMessage(resources::text::kPortRangeLowerOutOfRange, {1, 65534}), &f, 1086},
        {portRange, [&] { return InRange(number(f, 1085), 2, 65535); },
         FormatMessage(resources::text::kPortRangeUpperOutOfRange, {2, 65535}), &f, 1085},
        {portRange, [&] { return number(f, 1086) < number(f, 1085); },
         FormatMessage(resources::text::kPortRangeBordersReversed, {}), &f, 1086},
        {ident, [&] { return !i.Text(1091).isEmpty(); }, FormatMessage(resources::text::kEnterIdentUser, {}), &i, 1091},
        {ident, [&] { return !i.Text(1090).isEmpty(); }, FormatMessage(resources::text::kEnterIdentSystem, {}), &i,
         1090},
    };
    for (const ValueCheck& check : checks) {
        if (!check.onlyWhen() || check.passes())
            continue;
        // The page is brought up first, so that the refused control is on the page the user sees.
        ShowPage(check.page);
        RefuseField(check.page->Control(check.focusId), check.message);
        return false;
    }
    return true;
}

void COptionsDlg::OnOK()
{
    // The visible page goes first, so its own error is reported without switching to another page.
    if (CSAPrefsSubDlg* current = GetCurrentPage(); current && !current->UpdateData(true))
        return;
    for (COptionsPage* page : m_PageList) {
        if (!page->UpdateData(true)) {
            ShowPage(page);
            return;
        }
    }
    if (!CheckValues())
        return;
    // The stored texts are rebuilt only once nothing can refuse any more, and before the base
    // class handles OK, so they are ready when SaveOptions reads the fields.
    m_Type.RebuildStoredText();
    m_Gss.RebuildStoredText();
    m_ViewEdit.RebuildStoredText();
    CSAPrefsDlg::OnOK();
}
