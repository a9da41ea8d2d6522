#include "app/entry.h"

namespace posella {
int processEntry(int, char**) { return 0; }
}  // namespace posella
