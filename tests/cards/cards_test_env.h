#pragma once

#include <string>

namespace posella::test {

// A directory of this test run's own, made once.
const std::string& scratchDirectory();
// Where the trace log of this test run is written (POSELLA_DIAGNOSE).
std::string traceLogPath();

}  // namespace posella::test
