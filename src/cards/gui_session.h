#pragma once

namespace posella {

// Text measurement needs a QGuiApplication. The interactive application creates its own
// QApplication first; a headless process (the offline runner, a test, a fuzzer) calls this to get
// one on the "offscreen" platform (whatever QT_QPA_PLATFORM says), so no display server is ever
// needed. Does nothing when a QGuiApplication or QApplication already exists; a plain
// QCoreApplication cannot give fonts and stops the program. The object lives until the process
// ends.
// Thread safety: call from the main thread only, before any other thread measures text.
void ensureGuiApplication();

}  // namespace posella
