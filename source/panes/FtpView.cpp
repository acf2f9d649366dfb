/*
 * Wraps the remote file list with a status bar below it and, at times, the path bar above it. The
 * list's statusTextChanged signal feeds the status label, while listings and transfer queries pass
 * straight to the list. LayOut reserves the path bar's height as the top margin, and paintEvent
 * draws the separator at that height.
 */
#include "panes/FtpView.h"

#include "core/DirectoryListing.h"
#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "panes/FileTypeProvider.h"
#include "panes/PathBarPlace.h"
#include "panes/RemoteListCtrl.h"

#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

CFtpView::CFtpView(QWidget* parent)
    : CPaneView("CFtpView", parent),
      m_pTypes(std::make_unique<CFileTypeProvider>()),
      m_pListCtrl(new CRemoteListCtrl(m_pTypes.get(), this)),
      m_pStatusBar(new QStatusBar(this))
{
    setFrameStyle(QFrame::NoFrame);
    setFocusProxy(m_pListCtrl); // the pane's focus is its list's
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pListCtrl, 1);
    m_pStatusBar->setObjectName(QStringLiteral("RemoteStatusBar"));
    m_pStatusBar->setProperty("controlId", 59393);
    m_pStatusBar->setSizeGripEnabled(false);
    auto* pane = new QLabel(m_pStatusBar);
    // SetStatusText and StatusText find the label by this name, so the three must agree.
    pane->setObjectName(QStringLiteral("RemoteStatusText"));
    m_pStatusBar->addWidget(pane, 1);
    layout->addWidget(m_pStatusBar);
    connect(m_pListCtrl, &CRemoteListCtrl::statusTextChanged, this,
            [this](const QString& text) { SetStatusText(text); });
    m_bShowStatusBar = CSettingsStore::GetNumber(OPTION_SHOWREMOTESTATUSBAR) != 0;
    m_pStatusBar->setVisible(m_bShowStatusBar);
}

// The list is a child widget, deleted only later by the base destructor, so it can still save its
// columns here.
CFtpView::~CFtpView() { m_pListCtrl->SaveColumnSettings(); }

void CFtpView::SetListing(std::unique_ptr<CDirectoryListing> listing) { m_pListCtrl->SetListing(std::move(listing)); }

bool CFtpView::FillTransferFileInfo(CTransferFileInfo& file) const { return m_pListCtrl->FillTransferFileInfo(file); }

void CFtpView::SetStatusText(const QString& text)
{
    if (auto* pane = m_pStatusBar->findChild<QLabel*>(QStringLiteral("RemoteStatusText")))
        pane->setText(text);
}

QString CFtpView::StatusText() const
{
    auto* pane = m_pStatusBar->findChild<QLabel*>(QStringLiteral("RemoteStatusText"));
    return pane ? pane->text() : QString();
}

void CFtpView::ShowStatusBar(bool show)
{
    // The flag keeps the choice itself; the widget's own visibility would also read false while
    // the whole pane is hidden.
    m_bShowStatusBar = show;
    UpdateLayout();
}

void CFtpView::UpdateLayout()
{
    if (m_pPathBar)
        pathbar::ReloadLabel(*m_pPathBar);
    LayOut(false);
    m_pStatusBar->setVisible(m_bShowStatusBar);
}

void CFtpView::SetPathBar(CPathBar* bar)
{
    m_pPathBar = bar;
    UpdateLayout();
}

// The reverse of the tree view's test: when both views are given the same bar, exactly one of them
// hosts it.
bool CFtpView::HostsPathBar() const { return m_pPathBar && !pathbar::HostedByTreeView(*m_pPathBar); }

void CFtpView::LayOut(bool fromResize)
{
    // Without the bar the height falls back to 0, so no empty strip stays above the list.
    m_nBarHeight = HostsPathBar() ? pathbar::Place(*m_pPathBar, this, fromResize) : 0;
    // The list and its status bar fill the view below the bar.
    layout()->setContentsMargins(0, m_nBarHeight, 0, 0);
    update();
}

void CFtpView::resizeEvent(QResizeEvent* event)
{
    CPaneView::resizeEvent(event);
    LayOut(true);
}

void CFtpView::paintEvent(QPaintEvent* event)
{
    CPaneView::paintEvent(event);
    if (HostsPathBar())
        pathbar::DrawSeparator(this, m_nBarHeight);
}
