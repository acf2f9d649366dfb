#include "mainwindow/MorovantaApp.h"
#include "platform/gui/GuiDialogs.h"

#include <QApplication>

#include <string>
#include <vector>

// The program's entry point: the application object starts the main window, Qt's event
// loop runs it, and the application object releases what it took.
int main(int argc, char** argv)
{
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
