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
// The turntable's hold and give-back while a card is written on (the scene engine, fake clock).
int runCardMotionCheck(const Arguments& arguments);
// The orbit camera's framing and hold across rebuilds, resizes and input; its limits.
int runCameraHoldCheck(const Arguments& arguments);
// Occasion switches reprint the cards without a rebuild, timed against
// POSELLA_OCCASION_BUDGET_MS (default 50 ms).
int runOccasionTimeCheck(const Arguments& arguments);
// Tint switches keep the nodes and leave the scene a rebuild would.
int runTintHoldCheck(const Arguments& arguments);
// Times full builds of the arrangement against POSELLA_REBUILD_BUDGET_MS (default 400 ms).
int runRebuildTimeCheck(const Arguments& arguments);
// Whether a screen reader reaches the studio window, its menu bar and the live view, and on the
// desktop the panel and its content, with the texts they should say. Makes its own QApplication
// on the offscreen platform, so it must run before anything made a QGuiApplication.
int runAxWindowsCheck(const Arguments& arguments);

}  // namespace posella
