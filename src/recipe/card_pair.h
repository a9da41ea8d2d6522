#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace posella {

// What one card carries: the occasion's printed card (stock) or a typed message, always held in
// its stored (normalised) form. It occupies the space of an optional string: stock is absent.
struct CardMessage {
    std::optional<std::string> text;

    static CardMessage stock() { return {}; }
    static CardMessage custom(std::string stored) { return {std::move(stored)}; }
    bool isStock() const { return !text.has_value(); }

    friend bool operator==(const CardMessage&, const CardMessage&) = default;
};

// The recipe's cards: what the front and the far-side card say, and whether an edit to either
// writes both. A pair made fresh or decoded from a code is (stock, stock, linked).
struct CardPair {
    CardMessage front;
    CardMessage back;
    bool linked = true;

    friend bool operator==(const CardPair&, const CardPair&) = default;
};

}  // namespace posella
