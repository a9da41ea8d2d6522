#pragma once

namespace posella {

// Text measurement needs a QGuiApplication. The interactive application creates its own
// QApplication first; a headless process (the offline runner, a test, a fuzzer) calls this to get
// one on the "offscreen" platform, so no display server is ever needed. Does nothing when an
// application object already exists. The object lives until the process ends.
// Thread safety: call from the main thread only, before any other thread measures text.
void ensureGuiApplication();

}  // namespace posella
