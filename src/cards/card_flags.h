#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cards/card_messages.h"
#include "recipe/card_pair.h"
#include "recipe/catalogues.h"

namespace posella {

// The offline runner's --card0 and --card1 values go through the card gate with messages that
// name the flag: "{flag}: {n} characters, and the card holds 54" past the character limit, and
// "{flag}: {n} lines, and the card holds 6" when the text needs more lines than the card holds
// at its floor size. A text within both limits that still cannot be set (one character wider
// than the whole card) gives "{flag}: “{character}” is wider than the card". Absent when the
// gate accepts the text. Creates the offscreen application when none exists: call from the
// main thread.
std::optional<std::string> cardFlagRefusal(std::string_view flag, std::string_view text);

// The pair after an accepted card flag: that card takes the text's stored form (an empty text
// is the occasion's printed card) and the cards are unlinked, so the other keeps its own.
CardPair withCardFlag(const CardPair& pair, CardSide side, std::string_view text,
                      Occasion occasion);

}  // namespace posella
