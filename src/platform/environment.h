#pragma once

#include <cstdlib>

// The POSELLA_* environment variables, one accessor each, so that their names and meanings stand
// in one place. Each reads the environment when called and gives null when the variable is not
// set; an empty value comes back as it is, and callers that treat it as unset say so.
namespace posella::environment {

// A gift code ("XXXXX-XXXXX") to show or render instead of the stored arrangement.
inline const char* code() {
    return std::getenv("POSELLA_CODE");
}
// The trace log's path.
inline const char* diagnose() {
    return std::getenv("POSELLA_DIAGNOSE");
}
// A multiplier of every tessellation count.
inline const char* detail() {
    return std::getenv("POSELLA_DETAIL");
}
// A multiplier of the glass's refraction.
inline const char* lens() {
    return std::getenv("POSELLA_LENS");
}
// Pins Reduce Motion on or off, whatever the desktop says.
inline const char* reduceMotion() {
    return std::getenv("POSELLA_REDUCE_MOTION");
}
// Forces one route of the gift hand-off.
inline const char* giftHandoff() {
    return std::getenv("POSELLA_GIFT_HANDOFF");
}
// Where the live view's snapshots go.
inline const char* snapshotDirectory() {
    return std::getenv("POSELLA_SNAPSHOT_DIR");
}
// Where the scheduler keeps its held sends and ledger.
inline const char* scheduleDirectory() {
    return std::getenv("POSELLA_SCHEDULE_DIR");
}
// The self-checks' time budgets, in milliseconds.
inline const char* rebuildBudgetMs() {
    return std::getenv("POSELLA_REBUILD_BUDGET_MS");
}
inline const char* occasionBudgetMs() {
    return std::getenv("POSELLA_OCCASION_BUDGET_MS");
}
// The memory budgets of --reset-loop, in megabytes.
inline const char* idleBudgetMB() {
    return std::getenv("POSELLA_IDLE_BUDGET_MB");
}
inline const char* peakBudgetMB() {
    return std::getenv("POSELLA_PEAK_BUDGET_MB");
}
// Set by the launch agent's scheduled wake-up: nothing is brought forward.
inline const char* background() {
    return std::getenv("POSELLA_BACKGROUND");
}

}  // namespace posella::environment
