#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "gift/gift_composer.h"

namespace posella {

// The headless gift e-mail writer behind "--gift-email DIR": the recipe from --code, else
// POSELLA_CODE, else the one the application would show; --note, --from and --to; the five files
// written into DIR (created when missing, never pruned) and their paths printed in order.
// Returns the exit status: 0 when written, 1 for a missing directory, an invalid code or a failed
// compose. The portrait is rendered through render (the application passes the engine's in-process
// renderer).
int runGiftEmail(const std::vector<std::string>& arguments, const PortraitRenderer& render,
                 std::ostream& out, std::ostream& err);

// The same, writing to standard output and standard error.
int runGiftEmail(const std::vector<std::string>& arguments, const PortraitRenderer& render);

}  // namespace posella
