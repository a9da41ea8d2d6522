#pragma once

namespace posella {

// The process-wide headless flag: set once at entry, before anything else runs, when the
// arguments ask for a headless job. While it is set nothing is written to the user settings.
// Thread safety: set on the main thread before any other thread starts; read from any thread.
void setHeadlessRun(bool headless);
bool isHeadlessRun();

}  // namespace posella
