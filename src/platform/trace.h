#pragma once

#include <string_view>

namespace posella {

// Appends one line to the trace log. The log's path is decided at the first call: the
// POSELLA_DIAGNOSE environment variable when it is set, otherwise the "diagnoseLog" setting,
// otherwise there is no log and tracing does nothing. Lines carry a bracketed subsystem prefix
// ("[gift] ", "[cards] ", …) and no timestamp. Failures to open or write are ignored: tracing
// must never disturb the program. Thread safety: callable from any thread.
void trace(std::string_view line);

// Whether a trace log is configured (a non-empty path).
bool traceEnabled();

}  // namespace posella
