#pragma once

#include "panes/PaneView.h"

#include <memory>

class CDirectoryListing;
class CFileTypeProvider;
class CRemoteListCtrl;
class CTransferFileInfo;
class QStatusBar;
struct CPathBar;

// The remote file list's view: the list control with a one-pane status bar below it that
// shows the selection summary. While the remote tree is hidden it also hosts the remote
// path bar above the list.
class CFtpView : public CPaneView {
    Q_OBJECT
public:
    explicit CFtpView(QWidget* parent = nullptr);
    ~CFtpView() override;

    void SetListing(std::unique_ptr<CDirectoryListing> listing);
    bool FillTransferFileInfo(CTransferFileInfo& file) const;
    void SetStatusText(const QString& text);
    QString StatusText() const;
    bool IsStatusBarShown() const { return m_bShowStatusBar; }
    void ShowStatusBar(bool show);
    // Sets the bar's label text again and lays the view out (after an options change or
    // when the tree is shown or hidden).
    void UpdateLayout();
    // The main window's remote path bar; the view hosts it while the tree is hidden.
    void SetPathBar(CPathBar* bar);
    bool HostsPathBar() const;
    CRemoteListCtrl* ListCtrl() const { return m_pListCtrl; }
    QStatusBar* StatusBar() const { return m_pStatusBar; }
    // The type names and icons the list uses; tests may put their own in place.
    CFileTypeProvider* FileTypes() const { return m_pTypes.get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void LayOut(bool fromResize);

    CPathBar* m_pPathBar = nullptr;
    int m_nBarHeight = 0;
    std::unique_ptr<CFileTypeProvider> m_pTypes;
    CRemoteListCtrl* m_pListCtrl;
    QStatusBar* m_pStatusBar;
    bool m_bShowStatusBar = true;
};
