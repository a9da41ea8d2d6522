#include "recipe/recipe.h"

#include <cstring>
#include <string_view>

namespace posella {
namespace {

// FNV-1a over the bytes fed in order; stable across runs and machines.
struct Hasher {
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 0x100000001b3ull;
        }
    }
    template <typename T>
    void value(T v) {
        bytes(&v, sizeof v);
    }
    void message(const CardMessage& m) {
        value<uint8_t>(m.text ? 1 : 0);
        if (m.text) bytes(m.text->data(), m.text->size());
    }
    void pair(const CardPair& p) {
        message(p.front);
        message(p.back);
        value<uint8_t>(p.linked ? 1 : 0);
    }
};

}  // namespace

size_t hashValue(const CardPair& pair) {
    Hasher h;
    h.pair(pair);
    return static_cast<size_t>(h.h);
}

size_t hashValue(const PosellaRecipe& r) {
    Hasher h;
    h.value<uint32_t>(r.seed);
    h.value<int64_t>(r.styleID);
    h.value<int64_t>(r.flowerCount);
    h.value<uint8_t>(static_cast<uint8_t>(r.vaseStyle));
    h.value<uint8_t>(static_cast<uint8_t>(r.tint));
    h.value<uint8_t>(static_cast<uint8_t>(r.occasion));
    h.pair(r.cards);
    return static_cast<size_t>(h.h);
}

}  // namespace posella
