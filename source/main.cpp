#include "mainwindow/MorovantaApp.h"
#include "mainwindow/ProgramInfo.h"
#include "platform/gui/GuiDialogs.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

// The program's entry point: the application object starts the main window, Qt's event
// loop runs it, and the application object releases what it took. "--help" and
// "--version" are answered first, before Qt or the settings are touched, so they need no
// display.
int main(int argc, char** argv)
{
    switch (programinfo::FindRequest(std::vector<std::string>(argv + 1, argv + argc))) {
    case programinfo::Request::Help:
        std::fputs(programinfo::UsageText().c_str(), stdout);
        return 0;
    case programinfo::Request::Version:
        std::fputs(programinfo::VersionText().c_str(), stdout);
        return 0;
    case programinfo::Request::None:
        break;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morovanta"));
    QApplication::setDesktopFileName(QStringLiteral("morovanta"));
    // The arguments as the program received them; Qt has taken its own options out.
    std::vector<std::string> arguments;
    const QStringList all = QApplication::arguments();
    for (qsizetype index = 1; index < all.size(); ++index)
        arguments.push_back(all[index].toStdString());

    platform::gui::InstallGuiDialogs();
    CMorovantaApp app;
    if (!app.InitInstance(arguments)) {
        app.ExitInstance();
        return 0;
    }
    const int result = QApplication::exec();
    app.ExitInstance();
    return result;
}
