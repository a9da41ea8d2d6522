#pragma once

#include "platform/settings.h"
#include "recipe/card_pair.h"
#include "recipe/launch_recipe.h"

namespace posella {

// The card pair kept in the user settings under "cardFront", "cardBack" and "cardsLinked".
// Messages live only on the machine where they were typed; a gift code never carries them.

// Reads the stored pair. An absent or empty message is the printed card; a message the card
// gate now refuses (written by a build with other limits, or edited by hand) is logged and
// printed as the occasion's card rather than cut; any other message is taken exactly as
// stored. A "cardsLinked" that is missing or not a boolean reads as true. Measures text: see
// cards/card_type.h; creates the offscreen application when none exists, so call it from the
// main thread the first time.
CardPair loadStoredCards(const Settings& settings);
CardPair loadStoredCards();

// Writes the three keys: a printed (or empty) card removes its key. Writes nothing while the
// process is a headless run, so self-checks never replace what the user stored.
void saveCards(Settings& settings, const CardPair& pair);
void saveCards(const CardPair& pair);

// The loader and saver above, for launchRecipe.
CardPersistence gatedCardPersistence();

}  // namespace posella
