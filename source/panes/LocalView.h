#pragma once

#include "mainwindow/PaneViews.h"

class CLocalTreeCtrl;

// The local folder tree's view.
class CLocalView : public CPaneView
{
    Q_OBJECT
public:
    explicit CLocalView(QWidget* parent = nullptr);
    bool SelectFolder(const std::string& folder);
    std::string GetSelectedFolder() const;
    CLocalTreeCtrl* GetTreeCtrl() const { return m_pTreeCtrl; }

private:
    CLocalTreeCtrl* m_pTreeCtrl;
};
