#pragma once

#include "panes/PaneView.h"

class CDirectoryListing;
class CRemoteTreeCtrl;

// The remote folder tree's view.
class CFtpTreeView : public CPaneView {
    Q_OBJECT
public:
    explicit CFtpTreeView(QWidget* parent = nullptr);

    // Shows a copy of the listing the file list got.
    void SetListing(const CDirectoryListing* listing);
    void EnableTree(bool enable);
    CRemoteTreeCtrl* TreeCtrl() const { return m_pTreeCtrl; }

private:
    CRemoteTreeCtrl* m_pTreeCtrl;
};
