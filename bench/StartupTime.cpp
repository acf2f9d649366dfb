// Time from the start of the program to its first shown main window.
//
// Each run is a fresh process (this program started again with --child) on the offscreen
// platform, so Qt's start, the settings, the engine's thread and the window are all in the
// figure. The child prints the microseconds from its process start to the first paint of
// the main window; the parent prints the median and the spread of the runs.
#include "mainwindow/MainFrame.h"
#include "mainwindow/MorovantaApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 15;

long long MicrosecondsSinceProcessStart()
{
    // The process's start time, from /proc, against the same boot clock.
    FILE* stat = std::fopen("/proc/self/stat", "r");
    unsigned long long startTicks = 0;
    if (stat != nullptr) {
        char buffer[4096];
        const size_t length = std::fread(buffer, 1, sizeof buffer - 1, stat);
        buffer[length] = '\0';
        std::fclose(stat);
        const char* field = std::strrchr(buffer, ')');
        for (int index = 2; field != nullptr && index < 22; ++index)
            field = std::strchr(field + 1, ' ');
        if (field != nullptr)
            startTicks = std::strtoull(field + 1, nullptr, 10);
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long long ticksPerSecond = sysconf(_SC_CLK_TCK);
    return (now.tv_sec * 1000000LL + now.tv_nsec / 1000) -
           static_cast<long long>(startTicks) * 1000000LL / ticksPerSecond;
}

// Stops the event loop at the frame's first paint and reports the time.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !done) {
            done = true;
            std::printf("%lld\n", MicrosecondsSinceProcessStart());
            std::fflush(stdout);
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        }
        return false;
    }
    bool done = false;
};

int RunChild(int argc, char** argv, const std::string& settingsFile)
{
    QApplication application(argc, argv);
    CMorovantaApp app;
    FirstPaint watcher;
    if (!app.InitInstance({"-config", settingsFile}))
        return 1;
    app.MainFrame()->installEventFilter(&watcher);
    QApplication::exec();
    app.ExitInstance();
    return watcher.done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--child") {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return RunChild(argc, argv, argv[2]);
    }
    char folder[] = "/tmp/morovanta-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    setenv("MOROVANTA_CONFIG_DIR", folder, 1);
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<double> milliseconds;
    for (int run = 0; run < kRuns; ++run) {
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]),
                    {QStringLiteral("--child"), QString::fromLocal8Bit(folder) + QStringLiteral("/settings.xml")});
        if (!child.waitForFinished(30000) || child.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed: %s\n", run, child.readAllStandardError().constData());
            continue;
        }
        milliseconds.push_back(child.readAllStandardOutput().trimmed().toLongLong() / 1000.0);
    }
    std::system((std::string("rm -rf '") + folder + "'").c_str());
    if (milliseconds.empty())
        return 1;
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("Start to first shown main window over %zu runs: median %.1f ms, fastest %.1f ms, slowest %.1f ms "
                "(target: under 300 ms)\n",
                milliseconds.size(), milliseconds[milliseconds.size() / 2], milliseconds.front(), milliseconds.back());
    return 0;
}
