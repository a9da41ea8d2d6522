#pragma once

namespace posella {

// The process entry: decides from the arguments alone whether to print help, reject the
// arguments, run a headless job or start the application, and returns the exit status.
int processEntry(int argc, char** argv);

}  // namespace posella
