/*
 * Checks the cell quantiser, which divides a coordinate by a cell size and rounds it to an int32
 * index. Halves round away from zero, results out of int32 range pin to its limits, and NaN gives
 * 0. cellKeyOf keys all three axes at once, and its hash must equal cellHash of those keys. A
 * random sweep holds it to scalarCellKeyOf.
 */
#include "geometry/cell_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "geometry/split_mix64.h"

namespace posella::detail {
namespace {

TEST(CellKeyTest, RoundsHalvesAwayFromZeroAndPinsWhatCannotConvert) {
    struct Case {
        float coordinate;
        float cell;
        int32_t key;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.49999997f is the float just below 0.5 and must stay in cell 0. 2147483520 is the largest
    // float below 2^31 and converts exactly, while 2^31 itself pins to the maximum.
    const std::vector<Case> cases = {
        {0.0f, 1, 0},
        {-0.0f, 1, 0},
        {0.49999997f, 1, 0},
        {0.5f, 1, 1},
        {-0.5f, 1, -1},
        {2.5f, 1, 3},
        {-2.5f, 1, -3},
        {1.4f, 1, 1},
        {8388607.5f, 1, 8388608},
        {16777216.0f, 1, 16777216},
        {3e-5f, 2e-5f, 2},  // 1.5 cells
        {2147483520.0f, 1, 2147483520},
        {2147483648.0f, 1, std::numeric_limits<int32_t>::max()},
        {-2147483648.0f, 1, std::numeric_limits<int32_t>::min()},
        {1e30f, 1, std::numeric_limits<int32_t>::max()},
        {-INFINITY, 1, std::numeric_limits<int32_t>::min()},
        {nan, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cellKey(c.coordinate, c.cell), c.key) << c.coordinate;
        // The y axis gets the negated coordinate, so every case also checks that negative inputs
        // key the same way as cellKey on them.
        const CellKey key = cellKeyOf({c.coordinate, -c.coordinate, 0.0f}, c.cell);
        EXPECT_EQ(key.x, c.key) << c.coordinate;
        EXPECT_EQ(key.y, cellKey(-c.coordinate, c.cell)) << c.coordinate;
        EXPECT_EQ(key.z, 0);
        EXPECT_EQ(key.hash, cellHash(key.x, key.y, key.z));
    }
}

TEST(CellKeyTest, AllAxesAtOnceMatchOneAxisAtATime) {
    // Every float bit pattern class turns up: NaNs, infinities, denormals, huge and tiny values.
    SplitMix64 generator(31);
    // Reinterpreting random 32-bit words as floats reaches every class of value, not just those in
    // a range.
    auto anyFloat = [&] {
        const auto bits = static_cast<uint32_t>(generator.next());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    for (int i = 0; i < 300000; ++i) {
        // z is always a whole number plus 0.5, so it sits on a rounding tie.
        const glm::vec3 p{anyFloat(), generator.range(-50.0f, 50.0f),
                          std::round(generator.range(-100.0f, 100.0f)) + 0.5f};
        for (float cell : {2e-5f, 1.0f, 0.37f}) {
            const CellKey fast = cellKeyOf(p, cell);
            const CellKey plain = scalarCellKeyOf(p, cell);
            ASSERT_EQ(fast.x, plain.x) << p.x << " / " << cell;
            ASSERT_EQ(fast.y, plain.y) << p.y << " / " << cell;
            ASSERT_EQ(fast.z, plain.z) << p.z << " / " << cell;
            // ASSERT stops at the first mismatch rather than flooding the output across 900000
            // comparisons.
            ASSERT_EQ(fast.hash, plain.hash);
        }
    }
}

}  // namespace
}  // namespace posella::detail
