#pragma once

namespace posella {

// Starts the desktop application and runs its event loop until the user quits; returns the
// exit status. Main thread only.
int runApplication(int argc, char** argv);

}  // namespace posella
