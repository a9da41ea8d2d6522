#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace posella {

class PosellaEngine;

// The process's memory as the kernel counts it, in MiB.
struct MemorySample {
    double residentMB = 0;   // VmRSS
    double peakMB = 0;       // VmHWM, the most it was ever resident
    double anonymousMB = 0;  // RssAnon: heap, stacks, the rasteriser's buffers
    double fileMB = 0;       // RssFile: mapped libraries and fonts
    double sharedMB = 0;     // RssShmem: shared memory (window buffers)
};
// Absent where /proc/self/status cannot be read.
std::optional<MemorySample> sampleMemory();

// The least-squares slope of y over x = first, first + 1, …; 0 for fewer than two values.
double slopePerStep(const std::vector<double>& values);

// What the memory self-check found and whether it stayed within its budgets.
struct MemoryVerdict {
    bool passed = true;
    std::vector<std::string> lines;  // one per finding, as printed
};
// Compares the figures with the budgets: idle after the loop, the peak, and (from 20 rebuilds
// on, over the 10th to the last) the slope per rebuild.
MemoryVerdict judgeMemory(const std::vector<double>& residentAfterEach, const MemorySample& idle,
                          double idleBudgetMB, double peakBudgetMB, double slopeBudgetMB);

// The --reset-loop self-check inside the running application: `count` full rebuilds of a fixed
// sequence of recipes, each shown by the view, the memory sampled after each; then a rest and the
// idle figure. Prints its findings to standard output, writes "[mem]" trace lines and calls
// finish with 0 when everything is within POSELLA_IDLE_BUDGET_MB (default 600) and
// POSELLA_PEAK_BUDGET_MB (default 1200) and the slope is at most 0.5 MB per rebuild, else 1.
// Main thread; the engine and view outlive the check.
void runMemoryCheck(PosellaEngine& engine, QWidget* view, int count,
                    std::function<void(int status)> finish);

}  // namespace posella
