#pragma once

#include "dialogs/OptionsLanguagePage.h"
#include "dialogs/OptionsListPage.h"
#include "dialogs/OptionsLoggingPage.h"
#include "dialogs/OptionsPage.h"
#include "dialogs/OptionsPages.h"
#include "dialogs/OptionsSpeedLimitPage.h"
#include "dialogs/OptionsViewEditPage.h"
#include "dialogs/SAPrefsDlg.h"

#include <QUrl>

#include <functional>
#include <list>
#include <map>
#include <string>

// The program's options dialog: every option page, filled from the settings store before
// it opens and written back after OK, once the values that span fields have been checked.
class COptionsDlg : public CSAPrefsDlg {
    Q_OBJECT
public:
    explicit COptionsDlg(QWidget* parent = nullptr);

    // The whole run: true when the user pressed OK and the options were written.
    bool Show();
    // The steps of Show, for callers that run the dialog themselves.
    void LoadOptions();
    void SaveOptions();

    // The language modules installed (set by the caller; none leaves English only).
    LanguageModuleSource m_LanguageModules;
    void LoadLanguageList();
    // Makes the language chosen on its page the program's texts; true when they changed.
    bool ApplyLanguage();

    bool AddPage(CSAPrefsSubDlg& page, unsigned int titleId, CSAPrefsSubDlg* parent = nullptr);

    // The help file whose topic of the shown page Help shows; Help is disabled while it is
    // missing.
    std::string m_HelpFile;
    // Shows a help address; the user's browser unless a test replaces it.
    std::function<void(const QUrl&)> m_OpenHelp;

    // The title id of each page, which names its help topic.
    std::map<const CSAPrefsSubDlg*, unsigned int> m_PageTitleIds;

    COptionsPage m_Connection2{optionpages::Connection()};
    COptionsPage m_Firewall{optionpages::Firewall()};
    COptionsPage m_Proxy{optionpages::Proxy()};
    COptionsPage m_FtpProxy{optionpages::FtpProxy()};
    COptionsListPage m_Gss{optionpages::Gss(), {1158, 1048, 1157, 1159, 1205, false}};
    COptionsPage m_DirCache{optionpages::DirCache()};
    COptionsPage m_Ident{optionpages::Ident()};
    COptionsPage m_Sftp{optionpages::Sftp()};
    COptionsPage m_Transfer{optionpages::Transfer()};
    COptionsListPage m_Type{optionpages::TransferType(), {1199, 1203, 1198, 1204, 0, true}};
    COptionsSpeedLimitPage m_SpeedLimit;
    COptionsPage m_Compression{optionpages::Compression()};
    COptionsPage m_Interface{optionpages::Interface()};
    COptionsPage m_LocalView{optionpages::LocalView()};
    COptionsPage m_RemoteView{optionpages::RemoteView()};
    COptionsLanguagePage m_Language;
    COptionsPage m_Misc{optionpages::Misc()};
    COptionsViewEditPage m_ViewEdit;
    COptionsPage m_PaneLayout{optionpages::PaneLayout()};
    COptionsLoggingPage m_Logging;
    COptionsPage m_Debug{optionpages::Debug()};

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void OnHelp() override;

private:
    bool CheckValues();
    std::list<COptionsPage*> m_PageList;
};
