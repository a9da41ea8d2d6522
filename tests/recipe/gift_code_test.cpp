/*
 * Exercises gift codes, which pack a recipe into a 50-bit value shown as ten characters of five
 * bits each. The low 45 bits hold the recipe fields, and the top five hold a check computed from
 * them. The helpers here rebuild the check and the display form independently of the code under
 * test, so tests can craft codes with any fields, even out-of-range ones. The tests cover worked
 * examples, forgiving spellings, refusal of bad lengths, checks and fields, unbiased random draws,
 * and reading a code from a link.
 */
#include "recipe/gift_code.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

namespace posella {
namespace {

// A 128-bit type so that the product of two 64-bit words is formed in full before being cut to its
// low 64 bits.
__extension__ typedef unsigned __int128 Uint128;

// Takes raw catalogue indices; the dereferences assume each index is in range.
PosellaRecipe recipe(uint32_t seed, int64_t style, int64_t count, int vase, int tint,
                     int occasion) {
    PosellaRecipe r;
    r.seed = seed;
    r.styleID = style;
    r.flowerCount = count;
    r.vaseStyle = *vaseStyleFromRaw(vase);
    r.tint = *glassTintFromRaw(tint);
    r.occasion = *occasionFromRaw(occasion);
    return r;
}

// The check value written out again from its definition, independently of the code under test.
uint32_t referenceCheck(uint64_t payload) {
    // Folds the six low bytes of the payload, lowest first, each xored in and then multiplied
    // modulo 2^64; a 45-bit payload fits in those six bytes.
    uint64_t h = 14695981039346656037ull;
    for (int k = 0; k < 6; ++k) {
        h = h ^ ((payload >> (8 * k)) & 0xFF);
        h = static_cast<uint64_t>((Uint128(h) * Uint128((uint64_t{1} << 44) + 0x1b3)));
    }
    // Mixes high and low bits of the 64-bit hash down to five bits, one character's worth.
    return static_cast<uint32_t>(((h >> 34) ^ ((h & 0xFFFFFFFF) >> 17) ^ h) & 31);
}

// Builds the display form of an arbitrary 50-bit value (fields not validated).
std::string codeOfValue(uint64_t v) {
    // Character i carries bits 5i to 5i+4, so the first printed character holds the lowest bits;
    // the 32 symbols leave out I, L, O and U.
    const char* alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string s;
    for (int i = 0; i < 10; ++i) {
        // The dash is display only; the forgiving-spelling test shows codes without it decode.
        if (i == 5) s += '-';
        s += alphabet[(v >> (5 * i)) & 31];
    }
    return s;
}

std::string codeOfPayload(uint64_t p) {
    // The check goes in bits 45 to 49, above the payload, and becomes the tenth character.
    return codeOfValue(p | uint64_t(referenceCheck(p)) << 45);
}

struct Worked {
    PosellaRecipe recipe;
    const char* code;
};

TEST(GiftCode, WorkedExamplesEncodeAndDecode) {
    // Seeds fill bits 0 to 27 (268435455 is the largest) and the flower count is stored less 9, so
    // 9 to 26 map to 0 to 17; the first example's payload is all zero, so only its check character
    // D is not 0.
    const Worked worked[] = {
        {recipe(0, 0, 9, 0, 0, 0), "00000-0000D"},
        {recipe(123456, 2, 20, 1, 3, 4), "0JR30-GPT8Y"},
        {recipe(268435455, 4, 26, 3, 7, 11), "ZZZZZ-73ZQB"},
    };
    for (const auto& w : worked) {
        EXPECT_EQ(encodeGiftCode(w.recipe), w.code);
        auto decoded = decodeGiftCode(w.code);
        ASSERT_TRUE(decoded) << w.code;
        EXPECT_EQ(*decoded, w.recipe) << w.code;
        // Codes carry no card text, so decoded cards are the default pair.
        EXPECT_EQ(decoded->cards, CardPair{});
    }
}

TEST(GiftCode, CheckValueAgreesWithTheReferenceOverManyPayloads) {
    std::mt19937_64 random(12345);  // test inputs only
    for (int i = 0; i < 20000; ++i) {
        // Masking to 45 bits keeps each draw within the payload the check covers.
        const uint64_t p = random() & ((uint64_t{1} << 45) - 1);
        ASSERT_EQ(giftCodeCheck(p), referenceCheck(p)) << p;
    }
}

TEST(GiftCode, ForgivingSpellingsDecodeToTheSameRecipe) {
    const auto expected = decodeGiftCode("0JR30-GPT8Y");
    ASSERT_TRUE(expected);
    for (const char* text :
         {"0jr30-gpt8y", "0JR30 GPT8Y", "0JR30GPT8Y", "  0JR30-GPT8Y  ", "0JR30_GPT8Y",
          "0.J.R.3.0/G:P;T 8\nY", "OJR3O-GPT8Y", "ojr3o gpt8y", "(0JR30)–[GPT8Y]"}) {
        auto decoded = decodeGiftCode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, *expected) << text;
    }
}

TEST(GiftCode, IAndLReadAsOneAndUAsV) {
    PosellaRecipe r = recipe(1, 1, 11, 1, 1, 1);
    // Pick seeds until the code holds a 1 and a V, then type them as I/L and U.
    for (uint32_t seed = 0; seed < 100000; ++seed) {
        r.seed = seed;
        std::string code = encodeGiftCode(r);
        auto one = code.find('1');
        auto vee = code.find('V');
        if (one == std::string::npos || vee == std::string::npos) continue;
        std::string typedI = code, typedL = code;
        typedI[one] = 'I';
        typedL[one] = 'l';
        // typedL changes two characters, so one decode checks both the l-as-1 and the u-as-V
        // readings.
        typedL[vee] = 'u';
        EXPECT_EQ(decodeGiftCode(typedI), r) << typedI;
        EXPECT_EQ(decodeGiftCode(typedL), r) << typedL;
        return;
    }
    FAIL() << "no seed gave a code with both 1 and V";
}

TEST(GiftCode, RefusesWrongLengthsAndCheckMismatch) {
    EXPECT_FALSE(decodeGiftCode("0JR30-GPT8"));    // nine
    // Extra characters are refused even when the first ten form a valid code, so no prefix of the
    // input is taken as the code.
    EXPECT_FALSE(decodeGiftCode("0JR30-GPT8YY"));  // eleven, first ten valid
    EXPECT_FALSE(decodeGiftCode("0JR30-GPT8Y0"));
    EXPECT_FALSE(decodeGiftCode(""));
    // Separators alone leave zero symbols, which fails the length rule.
    EXPECT_FALSE(decodeGiftCode("----------"));
    // Every single-character change is refused unless its check happens to agree and the fields
    // stay in range; count that the accepted ones are exactly those.
    const std::string code = "0JR30GPT8Y";
    const std::string alphabet(giftCodeAlphabet);
    for (size_t i = 0; i < code.size(); ++i) {
        for (char c : alphabet) {
            if (c == code[i]) continue;
            std::string changed = code;
            changed[i] = c;
            uint64_t v = 0;
            // Reassembles the changed text into its 50-bit value, the first character as the
            // lowest five bits.
            for (size_t k = 0; k < 10; ++k) v |= uint64_t(alphabet.find(changed[k])) << (5 * k);
            const uint64_t p = v & ((uint64_t{1} << 45) - 1);
            // A change is accepted only if the check matches the reference over the new payload,
            // the flower field is at most 17, the occasion below 12 and the style below 5; the
            // two-bit vase and three-bit tint fields have no invalid values.
            const bool shouldDecode = ((v >> 45) & 31) == referenceCheck(p) &&
                                      ((v >> 31) & 31) <= 17 && ((v >> 41) & 15) < 12 &&
                                      ((v >> 28) & 7) < 5;
            EXPECT_EQ(decodeGiftCode(changed).has_value(), shouldDecode) << changed;
        }
    }
}

TEST(GiftCode, OutOfRangeFieldsNeverDecodeWhateverTheirCheck) {
    // base is the payload of "0JR30-GPT8Y": seed 123456, style 2, flower field 11 (20 flowers),
    // vase 1, tint 3, occasion 4.
    const uint64_t base = 123456 | (uint64_t{2} << 28) | (uint64_t{11} << 31) |
                          (uint64_t{1} << 36) | (uint64_t{3} << 38) | (uint64_t{4} << 41);
    auto withField = [&](int shift, uint64_t mask, uint64_t value) {
        // Clears the field of the given mask at the given shift, then writes the new value there.
        return (base & ~(mask << shift)) | (value << shift);
    };
    ASSERT_TRUE(decodeGiftCode(codeOfPayload(base)));
    // All 32 check values are tried, so refusal here cannot come from a check mismatch alone.
    for (uint64_t flowers = 18; flowers <= 31; ++flowers) {
        const uint64_t p = withField(31, 31, flowers);
        for (uint64_t check = 0; check < 32; ++check)
            EXPECT_FALSE(decodeGiftCode(codeOfValue(p | check << 45))) << flowers;
    }
    for (uint64_t occasion = 12; occasion <= 15; ++occasion)
        for (uint64_t check = 0; check < 32; ++check)
            EXPECT_FALSE(decodeGiftCode(codeOfValue(withField(41, 15, occasion) | check << 45)));
    for (uint64_t style = 5; style <= 7; ++style)
        for (uint64_t check = 0; check < 32; ++check)
            EXPECT_FALSE(decodeGiftCode(codeOfValue(withField(28, 7, style) | check << 45)));
    // The largest values that are in range all decode.
    EXPECT_TRUE(decodeGiftCode(codeOfPayload(withField(31, 31, 17))));
    EXPECT_TRUE(decodeGiftCode(codeOfPayload(withField(41, 15, 11))));
    EXPECT_TRUE(decodeGiftCode(codeOfPayload(withField(28, 7, 4))));
}

TEST(GiftCode, DecodeThenEncodeGivesTheDisplayForm) {
    // Lowercase and a space decode, and re-encoding prints the uppercase dashed form.
    EXPECT_EQ(encodeGiftCode(*decodeGiftCode("0jr30 gpt8y")), "0JR30-GPT8Y");
    EXPECT_EQ(encodeGiftCode(*decodeGiftCode("zzzzz73zqb")), "ZZZZZ-73ZQB");
}

TEST(GiftCode, UniformDrawRejectsTheBiasedLowHalf) {
    // n = 6: threshold = (2^64 − 6) mod 6 = 4. A word whose low product half is below 4 is
    // redrawn; the next one is used.
    std::deque<uint64_t> words{0, 0, uint64_t(-1)};
    // Each call hands out the next queued word, so the test fixes exactly what the draw sees.
    auto next = [&] {
        uint64_t w = words.front();
        words.pop_front();
        return w;
    };
    // 0 × 6 has low half 0 < 4: rejected twice; then (2^64−1) × 6 has high half 5.
    EXPECT_EQ(uniformBelow(6, next), 5u);
    EXPECT_TRUE(words.empty());

    std::deque<uint32_t> words32{1, 0x80000000u};
    auto next32 = [&] {
        uint32_t w = words32.front();
        words32.pop_front();
        return w;
    };
    // n = 2^28: threshold 0, so nothing is rejected; 1 × 2^28 >> 32 = 0.
    EXPECT_EQ(uniformBelow32(1u << 28, next32), 0u);
    // 0x80000000 × 2^28 = 2^59, whose high 32 bits are 2^27.
    EXPECT_EQ(uniformBelow32(1u << 28, next32), 1u << 27);
    // n = 3: threshold (2^32 − 3) mod 3 = 1; a low half of 0 is rejected.
    std::deque<uint32_t> words3{0, 0xFFFFFFFFu};
    auto next3 = [&] {
        uint32_t w = words3.front();
        words3.pop_front();
        return w;
    };
    // 0xFFFFFFFF × 3 = 3·2^32 − 3: high half 2, low half 2^32 − 3, not below the threshold 1, so
    // it is kept.
    EXPECT_EQ(uniformBelow32(3, next3), 2u);
    EXPECT_TRUE(words3.empty());
}

TEST(GiftCode, RandomRecipesStayInRangeAndRoundTrip) {
    std::set<int64_t> counts, styles;
    for (int i = 0; i < 3000; ++i) {
        // Random recipes have 18 to 23 flowers, no occasion and linked default cards; 3000 draws
        // make it near certain that all six counts and five styles appear.
        const PosellaRecipe r = randomRecipe();
        ASSERT_GE(r.flowerCount, 18);
        ASSERT_LE(r.flowerCount, 23);
        ASSERT_LE(r.seed, maxSeed);
        ASSERT_EQ(r.occasion, Occasion::none);
        ASSERT_EQ(r.cards, CardPair{});
        ASSERT_TRUE(r.cards.linked);
        auto decoded = decodeGiftCode(encodeGiftCode(r));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(*decoded, r);
        counts.insert(r.flowerCount);
        styles.insert(r.styleID);
    }
    EXPECT_EQ(counts.size(), 6u);  // every count from 18 to 23 appears
    EXPECT_EQ(styles.size(), 5u);
}

TEST(GiftCode, CodeFromURL) {
    struct Case {
        const char* url;
        std::optional<std::string> code;
    };
    // A code is taken from a code query parameter whose name ignores case, from a path segment
    // with an optional trailing slash, or straight after the scheme, and is returned
    // percent-decoded but otherwise as typed; an invalid value, a fragment, another scheme or no
    // scheme gives nothing.
    const Case cases[] = {
        {"posella://gift?code=0JR30-GPT8Y", "0JR30-GPT8Y"},
        {"posella://gift/0JR30-GPT8Y", "0JR30-GPT8Y"},
        {"posella://0jr30gpt8y", "0jr30gpt8y"},
        {"posella:0JR30-GPT8Y", "0JR30-GPT8Y"},
        {"posella://gift?CODE=0JR30-GPT8Y", "0JR30-GPT8Y"},
        {"POSELLA://gift?Code=0jr30-gpt8y", "0jr30-gpt8y"},
        {"posella://gift?code=0JR30%20GPT8Y", "0JR30 GPT8Y"},
        {"posella://gift?code=nonsense&code=0JR30-GPT8Y", std::nullopt},
        {"posella://gift?code=nonsense/", std::nullopt},
        {"posella://gift?code=XXXXX&x=1#0JR30-GPT8Y", std::nullopt},
        {"posella://gift/0JR30-GPT8Y/", "0JR30-GPT8Y"},
        {"posella://gift", std::nullopt},
        {"posella://gift/", std::nullopt},
        {"posella://", std::nullopt},
        {"https://posella.app/gift?code=0JR30-GPT8Y", std::nullopt},
        {"mailto:0JR30-GPT8Y", std::nullopt},
        {"0JR30-GPT8Y", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(giftCodeFromURL(c.url), c.code) << c.url;
}

}  // namespace
}  // namespace posella
