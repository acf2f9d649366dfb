#pragma once

#include "panes/PaneView.h"
#include "panes/FileTypeProvider.h"

#include <memory>
#include <string>

class CDirChangeWatcher;
class CFileTypeProvider;
class CLocalListCtrl;
class QStatusBar;
struct CPathBar;

// The local file list's view: the list with a one-pane status bar below it, and the
// watcher of the shown folder. While the folder tree is hidden it also hosts the local
// path bar above the list, with a black line under the bar.
class CLocalView2 : public CPaneView {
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
    // Sets the path bar's label text again and lays the view out, showing or hiding the
    // status bar.
    void UpdateLayout();
    // The main window's local path bar; the view hosts it while the tree is hidden.
    void SetPathBar(CPathBar* bar);
    bool HostsPathBar() const;
    void RefreshIfPending();
    bool IsRefreshPending() const { return m_bRefreshPending; }
    CLocalListCtrl* ListCtrl() const { return m_pListCtrl; }
    QStatusBar* StatusBar() const { return m_pStatusBar; }

    // A change the watcher saw in the shown folder.
    void OnLocalDirChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void LayOut(bool fromResize);

    CPathBar* m_pPathBar = nullptr;
    int m_nBarHeight = 0;
    CLocalListCtrl* m_pListCtrl;
    bool m_bRefreshPending = false;
    bool m_bShowStatusBar = true;
    std::unique_ptr<CDirChangeWatcher> m_pWatcher;
    QStatusBar* m_pStatusBar;
    unsigned m_nWatchGeneration = 0;
};
