/*
 * Shows a folder's files between a path bar and a status bar, both optional, and keeps the list in
 * step with the disk. A folder chosen in the list comes back through its links to ChangeFolder,
 * which replaces the watcher before it reads the folder. The watcher's reports are queued to the
 * view: name changes reread the list at once, others only set a flag that RefreshIfPending acts on
 * later. LayOut places the parts and leaves the bar's height for paintEvent.
 */
#include "panes/LocalView2.h"

#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "panes/DirChangeWatcher.h"
#include "panes/FileTypeProvider.h"
#include "panes/LocalListCtrl.h"
#include "panes/LocalListTypes.h"
#include "panes/PathBarPlace.h"

#include <QLabel>
#include <QPointer>
#include <QStatusBar>

#include <algorithm>

CLocalView2::CLocalView2(QWidget* parent, std::unique_ptr<CFileTypeProvider> types)
    : CPaneView("CLocalView2", parent),
      m_pListCtrl(new CLocalListCtrl(std::move(types), this)),
      m_pStatusBar(new QStatusBar(this))
{
    setFocusProxy(m_pListCtrl); // the pane's focus is its list's
    m_pStatusBar->setObjectName(QStringLiteral("LocalStatusBar"));
    m_pStatusBar->setSizeGripEnabled(false);
    auto* pane = new QLabel(m_pStatusBar);
    pane->setObjectName(QStringLiteral("LocalStatusText"));
    m_pStatusBar->addWidget(pane, 1);
    m_bShowStatusBar = CSettingsStore::GetNumber(OPTION_SHOWLOCALSTATUSBAR) != 0;
    m_pStatusBar->setVisible(m_bShowStatusBar);
    CLocalListLinks links;
    links.statusText = [this](const QString& text) { SetStatusText(text); };
    links.folderSelected = [this](const std::string& folder) { ChangeFolder(folder); };
    m_pListCtrl->SetLinks(std::move(links));
}

CLocalView2::~CLocalView2() = default;

void CLocalView2::ChangeFolder(const std::string& folder)
{
    m_pWatcher.reset(); // stops its thread; the thread never waits for this one
    m_pWatcher = std::make_unique<CDirChangeWatcher>();
    m_pWatcher->AddDirectory(folder, false, CDirChangeWatcher::kNames);
    m_pWatcher->AddDirectory(folder, false, CDirChangeWatcher::kAttributes);
    // Reports are posted to this view; those of an older watcher are dropped.
    const unsigned generation = ++m_nWatchGeneration;
    QPointer<CLocalView2> self(this);
    m_pWatcher->SetNotify([self, generation](int index) {
        // The number is compared when the posted call runs: a report queued just before a folder
        // change carries 3, say, while the counter is already at 4, and is dropped.
        QMetaObject::invokeMethod(
            self,
            [self, generation, index] {
                if (self && generation == self->m_nWatchGeneration)
                    self->OnLocalDirChanged(index);
            },
            Qt::QueuedConnection);
    });
    // Watching starts before the read, as a change made between the two would be missed in the
    // reverse order.
    m_pWatcher->Start();
    m_pListCtrl->ReadFolder(folder);
}

std::string CLocalView2::GetCurrentFolder() const { return m_pListCtrl->GetCurrentFolder(); }

void CLocalView2::RefreshFile(const std::string& path) { m_pListCtrl->RefreshFile(path); }

bool CLocalView2::SetStatusText(const QString& text)
{
    // The name must match the one set in the constructor, since the result is used without a null
    // check.
    findChild<QLabel*>(QStringLiteral("LocalStatusText"))->setText(text);
    return true;
}

QString CLocalView2::StatusText() const { return findChild<QLabel*>(QStringLiteral("LocalStatusText"))->text(); }

void CLocalView2::ShowStatusBar(bool show)
{
    m_bShowStatusBar = show;
    UpdateLayout();
}

void CLocalView2::SetPathBar(CPathBar* bar)
{
    m_pPathBar = bar;
    UpdateLayout();
}

bool CLocalView2::HostsPathBar() const { return m_pPathBar && !pathbar::HostedByTreeView(*m_pPathBar); }

void CLocalView2::UpdateLayout()
{
    if (m_pPathBar)
        pathbar::ReloadLabel(*m_pPathBar);
    m_pStatusBar->setVisible(m_bShowStatusBar);
    LayOut(false);
}

void CLocalView2::LayOut(bool fromResize)
{
    m_nBarHeight = HostsPathBar() ? pathbar::Place(*m_pPathBar, this, fromResize) : 0;
    // The status bar, as high as the main window's, closes the view; a layout update
    // starts it one pixel higher than a resize does.
    int listEnd = height();
    if (m_bShowStatusBar) {
        const int h = m_pStatusBar->sizeHint().height();
        // In a view 300 high with a bar of 22, a resize puts the top at 278 and a layout update at
        // 277; the added 1 or 2 pixels of height make both end at 301.
        const int top = fromResize ? height() - h : height() - h - 1;
        m_pStatusBar->setGeometry(0, top, width(), fromResize ? h + 1 : h + 2);
        listEnd = top;
    }
    // A view shorter than its bars would give a negative height, so the list stops at 0.
    m_pListCtrl->setGeometry(0, m_nBarHeight, width(), std::max(0, listEnd - m_nBarHeight));
    update();
}

void CLocalView2::resizeEvent(QResizeEvent* event)
{
    CPaneView::resizeEvent(event);
    LayOut(true);
}

void CLocalView2::paintEvent(QPaintEvent* event)
{
    CPaneView::paintEvent(event);
    if (HostsPathBar())
        pathbar::DrawSeparator(this, m_nBarHeight);
}

void CLocalView2::RefreshIfPending()
{
    if (!m_bRefreshPending)
        return;
    m_bRefreshPending = false;
    m_pListCtrl->ReadFolder(GetCurrentFolder());
}

void CLocalView2::OnLocalDirChanged(int index)
{
    if (index == LOCALDIR_CHANGE_NAMES) {
        m_pListCtrl->ReadFolder(GetCurrentFolder());
        // The reread has also picked up any change noted earlier.
        m_bRefreshPending = false;
    } else {
        // A file that grows during a download does not make the list read over and over.
        m_bRefreshPending = true;
    }
}
