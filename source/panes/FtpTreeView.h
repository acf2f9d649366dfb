#pragma once

#include "panes/PaneView.h"

class CDirectoryListing;
class CRemoteTreeCtrl;
struct CPathBar;

// The remote folder tree's view. While the tree is shown it also hosts the remote path
// bar above the tree, with a black line under the bar.
class CFtpTreeView : public CPaneView {
    Q_OBJECT
public:
    explicit CFtpTreeView(QWidget* parent = nullptr);

    // Shows a copy of the listing the file list got.
    void SetListing(const CDirectoryListing* listing);
    void EnableTree(bool enable);
    CRemoteTreeCtrl* TreeCtrl() const { return m_pTreeCtrl; }

    // The main window's remote path bar; the view hosts it while the tree is shown.
    void SetPathBar(CPathBar* bar);
    // Sets the bar's label text again and lays the view out (after a language change or
    // when the tree is shown or hidden).
    void UpdateLayout();
    bool HostsPathBar() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void LayOut(bool fromResize);

    CPathBar* m_pPathBar = nullptr;
    CRemoteTreeCtrl* m_pTreeCtrl;
    int m_nBarHeight = 0;
};
