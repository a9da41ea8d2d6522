#pragma once

#include <functional>

#include "platform/settings.h"
#include "recipe/recipe.h"

namespace posella {

// How the stored card pair is read and written. The card messages library provides the gated
// loader; the plain one reads the keys as stored.
struct CardPersistence {
    std::function<CardPair(const Settings&)> load;
    std::function<void(Settings&, const CardPair&)> save;
};
CardPersistence plainCardPersistence();

// The recipe the scene engine starts with: POSELLA_CODE when set (an invalid one is fatal:
// message and exit status 1), else the stored code with its cards, else a fresh random recipe
// that is stored unless the run is headless.
PosellaRecipe launchRecipe(Settings& settings, const CardPersistence& cards);

}  // namespace posella
