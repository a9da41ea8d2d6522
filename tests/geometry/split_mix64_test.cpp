#include "geometry/split_mix64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace posella {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// The algorithm written out again from its description, independent of the code under test.
constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;

uint64_t referenceOutput(uint64_t state) {
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t inverseOdd(uint64_t a) {
    uint64_t x = a;  // Newton's iteration doubles the correct low bits each step.
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}

uint64_t undoXorShift(uint64_t y, int shift) {
    uint64_t z = y;
    for (int i = 0; i < 64 / shift + 1; ++i) z = y ^ (z >> shift);
    return z;
}

// The state before a next() that returns `output`: the output mix is a bijection, so a test can
// choose exactly which bits a draw sees.
uint64_t stateBeforeOutput(uint64_t output) {
    uint64_t z = undoXorShift(output, 31);
    z = undoXorShift(z * inverseOdd(0x94D049BB133111EBull), 27);
    z = undoXorShift(z * inverseOdd(0xBF58476D1CE4E5B9ull), 30);
    return z - golden;
}

SplitMix64 generatorReturning(uint64_t output) {
    return SplitMix64::fromState(stateBeforeOutput(output));
}

// Round-to-nearest-even of a 53-bit integer to 24 significant bits, in integers.
double referenceRoundTo24Bits(uint64_t x) {
    int bits = 64 - __builtin_clzll(x | 1);
    if (bits <= 24) return static_cast<double>(x);
    const int drop = bits - 24;
    uint64_t kept = x >> drop;
    const uint64_t rest = x & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    return std::ldexp(static_cast<double>(kept), drop);
}

TEST(SplitMix64Test, ReferenceRoundTripIsSound) {
    for (uint64_t target : {uint64_t{0}, uint64_t{2}, ~uint64_t{0}, uint64_t{0x123456789ABCDEF}}) {
        EXPECT_EQ(referenceOutput(stateBeforeOutput(target) + golden), target);
    }
    // The published first output of SplitMix64 from state 0.
    EXPECT_EQ(referenceOutput(golden), 0xE220A8397B1DCDAFull);
}

TEST(SplitMix64Test, SeedingAndFirstDraw) {
    for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{42}, ~uint64_t{0}}) {
        SplitMix64 generator(seed);
        EXPECT_EQ(generator.state, seed * golden + 0xDEADBEEFull) << seed;
    }
    SplitMix64 zero(0);
    EXPECT_EQ(zero.next(), referenceOutput(0xDEADBEEFull + golden));
    EXPECT_EQ(SplitMix64::fromState(0).next(), 0xE220A8397B1DCDAFull);

    // The arrangement's seeding of recipe seed 7.
    SplitMix64 arrangement(uint64_t{7} * 0x5851F42D4C957F2Dull);
    EXPECT_EQ(arrangement.state, uint64_t{7} * 0x5851F42D4C957F2Dull * golden + 0xDEADBEEFull);
}

TEST(SplitMix64Test, AlikeGeneratorsGiveIdenticalSequences) {
    SplitMix64 a(20261212), b(20261212);
    uint64_t state = SplitMix64(20261212).state;
    for (int i = 0; i < 1000; ++i) {
        state += golden;
        const uint64_t expected = referenceOutput(state);
        ASSERT_EQ(a.next(), expected) << i;
        ASSERT_EQ(b.next(), expected) << i;
    }
    EXPECT_EQ(a, b);
}

TEST(SplitMix64Test, UnitRoundsTheTop53BitsToNearestEven) {
    struct Case {
        uint64_t top53;
    };
    const uint64_t two25 = uint64_t{1} << 25;
    const std::vector<Case> cases = {
        {0},
        {1},
        {two25 + 1},                                      // below the halfway point: down
        {two25 + 2},                                      // halfway, even below: down
        {two25 + 3},                                      // above halfway: up
        {two25 + 6},                                      // halfway, even above: up
        {(uint64_t{1} << 53) - 1},                        // rounds up to 2^53: exactly 1
        {(uint64_t{1} << 53) - (uint64_t{1} << 28)},      // halfway below 2^53: even is 2^53
        {(uint64_t{1} << 53) - (uint64_t{1} << 28) - 1},  // just below halfway: down
        {0x1234567890ABCull},
    };
    for (const Case& c : cases) {
        // Low 11 bits set to show they are dropped, not rounded in.
        SplitMix64 generator = generatorReturning((c.top53 << 11) | 0x7FF);
        const uint64_t before = generator.state;
        const float value = generator.unit();
        EXPECT_EQ(static_cast<double>(value), referenceRoundTo24Bits(c.top53) * 0x1p-53) << c.top53;
        EXPECT_EQ(generator.state, before + golden);
    }
    EXPECT_EQ(generatorReturning(~uint64_t{0}).unit(), 1.0f);
    EXPECT_EQ(generatorReturning(((uint64_t{1} << 53) - (uint64_t{1} << 28)) << 11).unit(), 1.0f);
}

TEST(SplitMix64Test, RangeAndSignedDraws) {
    SplitMix64 generator(99);
    for (int i = 0; i < 200; ++i) {
        SplitMix64 copy = generator;
        const uint64_t bits = copy.next() >> 11;
        const float u = static_cast<float>(bits) * 0x1p-53f;
        const float product = (3.5f - -1.25f) * u;
        const float expectedRange = -1.25f + product;
        SplitMix64 signedCopy = generator;
        const float doubled = static_cast<float>(bits) * 2.0f * 0x1p-53f;
        EXPECT_EQ(generator.range(-1.25f, 3.5f), expectedRange);
        EXPECT_EQ(signedCopy.signedUnit(), doubled - 1.0f);
        EXPECT_GE(doubled - 1.0f, -1.0f);
        EXPECT_LE(doubled - 1.0f, 1.0f);
    }
    EXPECT_EQ(generatorReturning(0).signedUnit(), -1.0f);
    EXPECT_EQ(generatorReturning(~uint64_t{0}).signedUnit(), 1.0f);
}

TEST(SplitMix64Test, IntInTakesTheRemainderOfOneDraw) {
    struct Case {
        int64_t lo, hi;
    };
    const std::vector<Case> cases = {{5, 5},        {0, 9},          {-3, 3},
                                     {-1000000, 7}, {INT64_MIN, -2}, {0, INT64_MAX - 1}};
    SplitMix64 generator(5);
    for (const Case& c : cases) {
        for (int i = 0; i < 20; ++i) {
            const uint64_t before = generator.state;
            const uint64_t draw = referenceOutput(before + golden);
            const auto span = static_cast<uint64_t>(c.hi) - static_cast<uint64_t>(c.lo) + 1;
            const auto expected = static_cast<int64_t>(static_cast<uint64_t>(c.lo) + draw % span);
            EXPECT_EQ(generator.intIn(c.lo, c.hi), expected) << c.lo << "..." << c.hi;
            EXPECT_EQ(generator.state, before + golden);
        }
    }
}

TEST(SplitMix64Test, IntInOfOneValueReturnsItAndStillAdvances) {
    SplitMix64 generator(123);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(generator.intIn(5, 5), 5);
        EXPECT_EQ(generator.state, SplitMix64(123).state + golden * static_cast<uint64_t>(i));
    }
}

TEST(SplitMix64Test, PickTakesTheRemainderOfOneDraw) {
    const std::vector<int> items = {10, 20, 30, 40, 50, 60, 70};
    SplitMix64 generator(8);
    for (int i = 0; i < 50; ++i) {
        const uint64_t draw = referenceOutput(generator.state + golden);
        EXPECT_EQ(generator.pick(std::span<const int>(items)), items[draw % items.size()]);
    }
}

// Fisher–Yates with the multiply-high bounded draw, written out from the description.
template <typename T>
void referenceShuffle(std::vector<T>& items, uint64_t& state) {
    auto draw = [&] {
        state += golden;
        return referenceOutput(state);
    };
    const uint64_t count = items.size();
    for (uint64_t i = 0; count - i > 1; ++i) {
        const uint64_t bound = count - i;
        Uint128 m = static_cast<Uint128>(draw()) * bound;
        if (static_cast<uint64_t>(m) < bound) {
            const uint64_t t = (0 - bound) % bound;
            while (static_cast<uint64_t>(m) < t) m = static_cast<Uint128>(draw()) * bound;
        }
        std::swap(items[i], items[i + static_cast<uint64_t>(m >> 64)]);
    }
}

TEST(SplitMix64Test, ShuffleMatchesTheReferenceForEverySize) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{1000}}) {
        for (uint64_t seed : {uint64_t{1}, uint64_t{77}, uint64_t{123456789}}) {
            std::vector<int> items(size), expected(size);
            std::iota(items.begin(), items.end(), 0);
            expected = items;
            SplitMix64 generator(seed);
            uint64_t state = generator.state;
            generator.shuffle(std::span<int>(items));
            referenceShuffle(expected, state);
            EXPECT_EQ(items, expected) << size << " " << seed;
            EXPECT_EQ(generator.state, state) << size << " " << seed;
            if (size < 2) {
                EXPECT_EQ(state, SplitMix64(seed).state);
            }
            std::vector<int> sorted = items;
            std::sort(sorted.begin(), sorted.end());
            std::vector<int> identity(size);
            std::iota(identity.begin(), identity.end(), 0);
            EXPECT_EQ(sorted, identity);
        }
    }
}

TEST(SplitMix64Test, TwoElementShuffleSwapsOnTheHighBit) {
    // bound 2: the result is the top bit of the draw; low products below 2 would need t = 0,
    // so nothing is ever retried.
    for (uint64_t first : {uint64_t{0}, uint64_t{1} << 63, ~uint64_t{0}, uint64_t{12345}}) {
        SplitMix64 generator = generatorReturning(first);
        const uint64_t before = generator.state;
        std::vector<char> items = {'a', 'b'};
        generator.shuffle(std::span<char>(items));
        const std::vector<char> expected =
            (first >> 63) ? std::vector<char>{'b', 'a'} : std::vector<char>{'a', 'b'};
        EXPECT_EQ(items, expected);
        EXPECT_EQ(generator.state, before + golden);
    }
}

TEST(SplitMix64Test, BoundedDrawRetriesWhileTheLowHalfIsBelowTheThreshold) {
    // bound = 2^63 + 1: t = (2^64 − bound) mod bound = 2^63 − 1. A draw of 2 gives the low half
    // 2 + 2^64 ≡ 2 < t, so it is rejected and the next draw decides.
    const uint64_t bound = (uint64_t{1} << 63) + 1;
    SplitMix64 generator = generatorReturning(2);
    const uint64_t before = generator.state;
    uint64_t state = before + golden;  // the rejected draw
    uint64_t expected = 0;
    while (true) {
        state += golden;
        const Uint128 m = static_cast<Uint128>(referenceOutput(state)) * bound;
        if (static_cast<uint64_t>(m) >= (uint64_t{1} << 63) - 1) {
            expected = static_cast<uint64_t>(m >> 64);
            break;
        }
    }
    EXPECT_EQ(generator.bounded(bound), expected);
    EXPECT_EQ(generator.state, state);
    EXPECT_GE(generator.state - before, 2 * golden);

    // A draw of 2^63 has the low half 2^63: below the bound, so t is computed, but not below t,
    // so it is kept without a retry; the result is the high half, 2^62.
    SplitMix64 kept = generatorReturning(uint64_t{1} << 63);
    const uint64_t keptBefore = kept.state;
    EXPECT_EQ(kept.bounded(bound), uint64_t{1} << 62);
    EXPECT_EQ(kept.state, keptBefore + golden);
}

TEST(SplitMix64DeathTest, ProgrammingErrorsStopWithAMessage) {
    SplitMix64 generator(1);
    EXPECT_DEATH(generator.intIn(6, 5), "intIn: empty range 6...5");
    EXPECT_DEATH(generator.intIn(INT64_MIN, INT64_MAX), "intIn: span");
    EXPECT_DEATH(generator.intIn(-1, INT64_MAX), "intIn: span");
    const std::vector<int> empty;
    EXPECT_DEATH(generator.pick(std::span<const int>(empty)), "pick: empty list");
}

}  // namespace
}  // namespace posella
