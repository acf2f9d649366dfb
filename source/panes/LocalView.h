#pragma once

#include "panes/PaneView.h"

#include <string>

class CLocalTreeCtrl;
struct CPathBar;

// The local folder tree's view. While the tree is shown it also hosts the local path bar
// above the tree, with a black line under the bar.
class CLocalView : public CPaneView {
    Q_OBJECT
public:
    explicit CLocalView(QWidget* parent = nullptr);
    bool SelectFolder(const std::string& folder);
    std::string GetSelectedFolder() const;
    CLocalTreeCtrl* GetTreeCtrl() const { return m_pTreeCtrl; }

    // The main window's local path bar; the view hosts it while the tree is shown.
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
    CLocalTreeCtrl* m_pTreeCtrl;
    int m_nBarHeight = 0;
};
