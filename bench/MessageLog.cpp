// Lines per second into the message log, and how long the event loop waits meanwhile.
//
// 100,000 lines of the usual mix (commands, responses, status) go through
// CStatusView::ShowStatus on the offscreen platform with the log shown, the event loop
// running between batches as it does between engine notifications. Printed: the lines per
// second and the longest stretch without a turn of the event loop, per batch of lines.
#include "core/LogLine.h"
#include "mainwindow/StatusView.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kLines = 100000;
constexpr int kBatch = 50; // lines posted between two turns of the event loop

void UsePrivateSettingsFolder()
{
    // The settings store's registry files go to a folder of the run, not the user's.
    char folder[] = "/tmp/morovanta-bench-XXXXXX";
    if (::mkdtemp(folder) != nullptr)
        ::setenv("MOROVANTA_CONFIG_DIR", folder, 1);
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UsePrivateSettingsFolder();
    QApplication app(argc, argv);
    CStatusView view;
    view.resize(900, 200);
    view.show();
    QApplication::processEvents();

    const int types[] = {LOGTYPE_COMMAND, LOGTYPE_RESPONSE, LOGTYPE_RESPONSE, LOGTYPE_STATUS};
    QElapsedTimer total;
    total.start();
    qint64 longestBatchNs = 0;
    for (int line = 0; line < kLines;) {
        QElapsedTimer batch;
        batch.start();
        for (int n = 0; n < kBatch && line < kLines; ++n, ++line)
            view.ShowStatus("227 Entering Passive Mode (127,0,0,1,195," + std::to_string(line % 256) + ") line " +
                                std::to_string(line),
                            types[line % 4]);
        QApplication::processEvents();
        longestBatchNs = std::max(longestBatchNs, batch.nsecsElapsed());
    }
    const double seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;
    std::printf("%d lines in %.2f s: %.0f lines per second\n", kLines, seconds, kLines / seconds);
    std::printf("longest batch of %d lines with its event-loop turn: %.1f ms\n", kBatch,
                static_cast<double>(longestBatchNs) / 1e6);

    // A server banner of a million lines, arriving as fast as the engine posts them: the
    // event loop turns every 1000 lines.
    constexpr int kFloodLines = 1000000;
    QElapsedTimer flood;
    flood.start();
    qint64 longestTurnNs = 0;
    for (int line = 0; line < kFloodLines;) {
        QElapsedTimer turn;
        turn.start();
        for (int n = 0; n < 1000 && line < kFloodLines; ++n, ++line)
            view.ShowStatus("220-Welcome, banner line " + std::to_string(line), LOGTYPE_RESPONSE);
        QApplication::processEvents();
        longestTurnNs = std::max(longestTurnNs, turn.nsecsElapsed());
    }
    const double floodSeconds = static_cast<double>(flood.nsecsElapsed()) / 1e9;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%d banner lines in %.2f s; longest 1000 lines with their loop turn: %.1f ms; peak RSS %ld MB\n",
                kFloodLines, floodSeconds, static_cast<double>(longestTurnNs) / 1e6, usage.ru_maxrss / 1024);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QApplication::processEvents();
    std::printf("lines kept: %d\n", view.LogCtrl()->LineCount());
    return view.LogCtrl()->LineCount() == CStatusLogCtrl::kMaxLines ? 0 : 1;
}
