#include "core/OptionTable.h"
#include "core/SettingsStore.h"
#include "mainwindow/MainFrame.h"
#include "mainwindow/MainFrameCommands.h"
#include "mainwindow/MinTrayBtn.h"

#include <QAction>
#include <QToolBar>

// The desktop's window frame has no room for a caption button of the program's own, so
// the minimize-to-tray command is a tool bar command instead, shown while the option asks
// for the button.
void CMainFrame::CreateMinimizeToTrayCommand()
{
    m_pMinimizeToTrayAction =
        ToolBar()->addAction(framecommands::MenuText(static_cast<int>(mintraybtn::SC_MINIMIZE_TO_TRAY)));
    m_pMinimizeToTrayAction->setObjectName(QStringLiteral("MinimizeToTray"));
    m_pMinimizeToTrayAction->setProperty("commandId", mintraybtn::SC_MINIMIZE_TO_TRAY);
    m_pMinimizeToTrayAction->setVisible(CSettingsStore::GetNumber(OPTION_MINIMIZETOTRAY) == 2);
    connect(m_pMinimizeToTrayAction, &QAction::triggered, this, [this] { MinimizeToTray(); });
}

void CMainFrame::MinimizeToTray()
{
    if (!m_pTrayIcon)
        return;
    m_bWasMaximized = isMaximized();
    hide();
    m_pTrayIcon->ShowIcon();
}
