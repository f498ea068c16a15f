#pragma once
// Timing shared by the benchmarks: one call, the best of several, the median of a series.

#include <QElapsedTimer>
#include <QVector>

#include <algorithm>
#include <functional>

namespace benchtiming {

// Milliseconds one call of work takes.
inline double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// The fastest of runs calls of work, in milliseconds; setup, when given, runs untimed before each.
inline double bestOfMs(int runs, const std::function<void()> &work, const std::function<void()> &setup = {})
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        if (setup)
            setup();
        best = std::min(best, timeMs(work));
    }
    return best;
}

inline double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace benchtiming
