#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "recipe/recipe.h"

namespace posella {

inline constexpr std::string_view giftCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr uint32_t maxSeed = 268435455;  // 28 bits travel in a code
inline constexpr int64_t minFlowerCount = 9;
inline constexpr int64_t maxFlowerCount = 26;

// The five-bit check value of a 45-bit payload.
uint32_t giftCodeCheck(uint64_t payload);

// The display form "XXXXX-XXXXX". Fields are masked to their widths, not validated; the cards
// are not carried.
std::string encodeGiftCode(const PosellaRecipe& recipe);

// The recipe a typed or transported code names, forgiving case, O/I/L/U and any separators;
// absent when the text does not name one.
std::optional<PosellaRecipe> decodeGiftCode(std::string_view text);

// A fresh recipe from the operating system's random source.
PosellaRecipe randomRecipe();

// The same draw from another source of 64-bit words (tests feed fixed sequences).
PosellaRecipe randomRecipe(const std::function<uint64_t()>& randomWord);

// A uniform draw below n by the multiply-high method with rejection, from 64-bit words.
uint64_t uniformBelow(uint64_t n, const std::function<uint64_t()>& randomWord);
// The same from 32-bit words (the seed draw).
uint32_t uniformBelow32(uint32_t n, const std::function<uint32_t()>& randomWord);

// The text of a posella:// URL that decodes as a gift code; absent for other schemes or when
// nothing in the URL decodes.
std::optional<std::string> giftCodeFromURL(std::string_view url);

}  // namespace posella
