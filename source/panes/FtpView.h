#pragma once

#include "panes/PaneView.h"

#include <memory>

class CDirectoryListing;
class CFileTypeProvider;
class CRemoteListCtrl;
class CTransferFileInfo;
class QStatusBar;

// The remote file list's view: the list control with a one-pane status bar below it that
// shows the selection summary.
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
    void UpdateLayout();
    CRemoteListCtrl* ListCtrl() const { return m_pListCtrl; }
    QStatusBar* StatusBar() const { return m_pStatusBar; }
    // The type names and icons the list uses; tests may put their own in place.
    CFileTypeProvider* FileTypes() const { return m_pTypes.get(); }

private:
    std::unique_ptr<CFileTypeProvider> m_pTypes;
    CRemoteListCtrl* m_pListCtrl;
    QStatusBar* m_pStatusBar;
    bool m_bShowStatusBar = true;
};
