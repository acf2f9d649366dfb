#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include <sys/stat.h>

namespace guitest {

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Writes a picture of the widget to <build folder>/screenshots/<name>.png for reviewers.
inline bool SaveScreenshot(QWidget& widget, const std::string& name)
{
    const std::string folder = std::string(MOROVANTA_BINARY_DIR) + "/screenshots";
    ::mkdir(folder.c_str(), 0755);
    return widget.grab().save(QString::fromStdString(folder + "/" + name + ".png"));
}

} // namespace guitest
