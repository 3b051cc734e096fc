#pragma once

#include "BestTimeReporter.h"

#include <QApplication>

#include <functional>

namespace tarnwhistle {

// Runs the widget benchmarks of one executable in an application of their own, offscreen unless a
// platform is asked for (no display is needed to lay out and paint), then hands what they measured
// to `report` while the application still stands. Returns the executable's exit code.
inline int runOffscreenBenchmarks(
    int& argc, char** argv, const std::function<void(const BestTimeReporter&)>& report)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    BestTimeReporter reporter;
    if (!reporter.runSpecifiedBenchmarks(argc, argv)) {
        return 1;
    }
    report(reporter);
    return 0;
}

} // namespace tarnwhistle
