#pragma once

#include <cstddef>
#include <cstdint>

#include "recipe/card_pair.h"
#include "recipe/catalogues.h"

namespace posella {

// Everything that determines an arrangement. The gift code carries every field but the cards.
struct PosellaRecipe {
    uint32_t seed = 7;
    int64_t styleID = 0;
    int64_t flowerCount = 17;
    VaseStyle vaseStyle = VaseStyle::glassTaper;
    GlassTint tint = GlassTint::clear;
    Occasion occasion = Occasion::none;
    CardPair cards;

    friend bool operator==(const PosellaRecipe&, const PosellaRecipe&) = default;
};

// Hashes the fields in order: seed (32 bits), styleID, flowerCount, the raw bytes of vase, tint
// and occasion, then the cards' front and back (a presence flag, then the text) and linked.
size_t hashValue(const PosellaRecipe& recipe);
size_t hashValue(const CardPair& pair);

}  // namespace posella

template <>
struct std::hash<posella::PosellaRecipe> {
    size_t operator()(const posella::PosellaRecipe& r) const { return posella::hashValue(r); }
};
template <>
struct std::hash<posella::CardPair> {
    size_t operator()(const posella::CardPair& p) const { return posella::hashValue(p); }
};
