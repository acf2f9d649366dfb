#pragma once

#include "mainwindow/PaneViews.h"
#include "panes/FileTypeProvider.h"

#include <memory>
#include <string>

class CDirChangeWatcher;
class CFileTypeProvider;
class CLocalListCtrl;
class QStatusBar;

// The local file list's view: the list with a one-pane status bar below it, and the
// watcher of the shown folder.
class CLocalView2 : public CPaneView
{
    Q_OBJECT
public:
    explicit CLocalView2(QWidget* parent = nullptr, std::unique_ptr<CFileTypeProvider> types = {});
    ~CLocalView2() override;

    // Watches and shows `folder` ("" for the list of mounts).
    void ChangeFolder(const std::string& folder);
    std::string GetCurrentFolder() const;
    void RefreshFile(const std::string& path);
    bool SetStatusText(const QString& text);
    QString StatusText() const;
    bool IsStatusBarShown() const { return m_bShowStatusBar; }
    void ShowStatusBar(bool show);
    void UpdateLayout();
    void RefreshIfPending();
    bool IsRefreshPending() const { return m_bRefreshPending; }
    CLocalListCtrl* ListCtrl() const { return m_pListCtrl; }
    QStatusBar* StatusBar() const { return m_pStatusBar; }

    // A change the watcher saw in the shown folder.
    void OnLocalDirChanged(int index);

private:
    CLocalListCtrl* m_pListCtrl;
    bool m_bRefreshPending = false;
    bool m_bShowStatusBar = true;
    std::unique_ptr<CDirChangeWatcher> m_pWatcher;
    QStatusBar* m_pStatusBar;
    unsigned m_nWatchGeneration = 0;
};
