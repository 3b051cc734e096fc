#pragma once

// The one line a benchmark ends with: its figure beside the floor it is compared with, the ratio
// and whether the aim was reached. A missed aim is only reported, never a failure: machines differ.

#include <cstdio>
#include <string>

namespace tarnwhistle::benchmarks {

// "aim reached" or "aim NOT reached".
inline const char* aimVerdict(bool reached)
{
    return reached ? "aim reached" : "aim NOT reached";
}

// "<figure>: <ms> ms; <floor>: <ms> ms; ratio <r> (aim: at most <aim>, aim reached)", where the
// aim is the largest ratio of the figure to its floor that is still good enough.
inline void printAgainstFloor(const std::string& figure, double figureSeconds, const std::string& floor,
    double floorSeconds, double aimedRatio)
{
    const double ratio = figureSeconds / floorSeconds;
    std::printf("%s: %.3f ms; %s: %.3f ms; ratio %.2f (aim: at most %g, %s)\n", figure.c_str(),
        figureSeconds * 1e3, floor.c_str(), floorSeconds * 1e3, ratio, aimedRatio,
        aimVerdict(ratio <= aimedRatio));
}

} // namespace tarnwhistle::benchmarks
