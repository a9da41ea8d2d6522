#pragma once

#include "app/flags.h"

namespace posella {

// Headless self-checks: each prints its findings to standard output and returns 0 when all is
// well, 1 when something is wrong.

// Type-sets every printed card and stock message, and adversarial messages of the limit's
// length, against the card box.
int runCardFitCheck(const Arguments& arguments);
// What the stored arrangement and its two cards are, as a launch would read them.
int runCardStoreCheck(const Arguments& arguments);
// Drives the message field's edit gate keystroke by keystroke.
int runCardGateCheck(const Arguments& arguments);
// The camera yaw from which each card of the arrangement is read square; no render.
int runCardSeatsCheck(const Arguments& arguments);
// Times full builds of the arrangement against POSELLA_REBUILD_BUDGET_MS (default 400 ms).
int runRebuildTimeCheck(const Arguments& arguments);

}  // namespace posella
