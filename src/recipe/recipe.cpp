/*
 * Hashes recipes and card pairs by feeding their fields, in a fixed order, to an Fnv1a
 * accumulator; the std::hash specialisations use these hashes.
 */
#include "recipe/recipe.h"

#include <cstring>
#include <string_view>

#include "platform/fnv1a.h"

namespace posella {
namespace {

// The recipe's and cards' fields, fed in order.
struct Hasher : Fnv1a {
    void message(const CardMessage& m) {
        // The presence flag keeps an absent text apart from an empty one, which hash to different
        // values.
        add<uint8_t>(m.text ? 1 : 0);
        if (m.text) bytes(m.text->data(), m.text->size());
    }
    void pair(const CardPair& p) {
        message(p.front);
        message(p.back);
        add<uint8_t>(p.linked ? 1 : 0);
    }
};

}  // namespace

size_t hashValue(const CardPair& pair) {
    Hasher h;
    h.pair(pair);
    return static_cast<size_t>(h.value);
}

size_t hashValue(const PosellaRecipe& r) {
    Hasher h;
    h.add<uint32_t>(r.seed);
    h.add<int64_t>(r.styleID);
    h.add<int64_t>(r.flowerCount);
    h.add<uint8_t>(static_cast<uint8_t>(r.vaseStyle));
    h.add<uint8_t>(static_cast<uint8_t>(r.tint));
    h.add<uint8_t>(static_cast<uint8_t>(r.occasion));
    h.pair(r.cards);
    return static_cast<size_t>(h.value);
}

}  // namespace posella
