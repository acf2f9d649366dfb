#pragma once

#include "GuiTestSupport.h"

#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"

#include <gtest/gtest.h>

#include <memory>

namespace guitest {

// Closes the program's main window through its close passes, waits for them to end and
// ends the application object, as the user's close of the window would.
inline void CloseProgram(std::unique_ptr<CMorovantaApp>& app, int timeoutMs = 60000)
{
    CMainFrame* frame = app->MainFrame();
    bool closed = false;
    QObject::connect(frame, &CMainFrame::closed, [&] { closed = true; });
    frame->close();
    EXPECT_TRUE(WaitUntil([&] { return closed; }, timeoutMs));
    app->ExitInstance();
    app.reset();
}

} // namespace guitest
