/*
 * Checks the flower, occasion, vase, tint, desktop and style catalogues against fixed tables. It
 * covers their order, display names and raw values, and the from-raw conversions that return an
 * empty optional when a value is out of range or unknown. It also checks the exact colours of the
 * style rows, clamped style lookup, and hue, saturation and brightness adjustment. Every test
 * reads only constant data or plain functions, so none needs setup.
 */
#include "recipe/catalogues.h"

#include <gtest/gtest.h>

#include <cmath>

namespace posella {
namespace {

// Flower-kind raw values are lowercase strings and occasion raw values are positions 0 to 11, so
// reordering either list changes what stored values mean.
TEST(Catalogues, EnumerationOrdersAndNamesAreStable) {
    const char* kinds[] = {"rose", "peony", "ranunculus", "tulip", "gerbera", "anemone"};
    const char* kindNames[] = {"Garden Rose", "Peony", "Ranunculus", "Tulip", "Gerbera", "Anemone"};
    ASSERT_EQ(allFlowerKinds.size(), 6u);
    for (size_t i = 0; i < allFlowerKinds.size(); ++i) {
        EXPECT_EQ(rawValue(allFlowerKinds[i]), kinds[i]);
        EXPECT_EQ(displayName(allFlowerKinds[i]), kindNames[i]);
        EXPECT_EQ(flowerKindFromRaw(kinds[i]), allFlowerKinds[i]);
    }
    const char* cards[] = {"No card",         "Birthday",    "Anniversary",     "I Love You",
                           "Valentine’s Day", "Thank You",   "Congratulations", "Thinking of You",
                           "Mother’s Day",    "Women’s Day", "Sympathy",        "Get Well"};
    ASSERT_EQ(allOccasions.size(), 12u);
    for (size_t i = 0; i < allOccasions.size(); ++i) {
        EXPECT_EQ(rawValue(allOccasions[i]), int(i));
        EXPECT_EQ(cardName(allOccasions[i]), cards[i]);
        EXPECT_EQ(occasionFromRaw(int64_t(i)), allOccasions[i]);
    }
    EXPECT_EQ(occasionFromRaw(5), Occasion::thankYou);
    const char* vases[] = {"Tapered Glass", "Ceramic Bulb", "Stone Cylinder", "Glass Bubble"};
    // The conversions are dereferenced directly because indices 0 to 3 and 0 to 7 are in range;
    // the next test covers the ends.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(displayName(*vaseStyleFromRaw(int64_t(i))), vases[i]);
    const char* tints[] = {"Clear",     "Smoke",  "Rose", "Amber",
                           "Sea Glass", "Cobalt", "Moss", "Amethyst"};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(displayName(*glassTintFromRaw(int64_t(i))), tints[i]);
    EXPECT_EQ(desktopLevelFromRaw(2), DesktopLevel::floating);
    EXPECT_EQ(desktopSizeFromRaw(0), DesktopSize::small);
}

TEST(Catalogues, OutOfRangeConversionsYieldNothing) {
    // 12 is one past the last occasion; the vase, tint, size and level cases are likewise one past
    // their largest valid index.
    EXPECT_FALSE(occasionFromRaw(12));
    EXPECT_FALSE(occasionFromRaw(-1));
    EXPECT_FALSE(vaseStyleFromRaw(4));
    EXPECT_FALSE(glassTintFromRaw(8));
    EXPECT_FALSE(desktopSizeFromRaw(3));
    EXPECT_FALSE(desktopLevelFromRaw(3));
    EXPECT_FALSE(flowerKindFromRaw("daisy"));
    EXPECT_FALSE(flowerKindFromRaw("baby's breath"));
    // Matching is case-sensitive: "Rose" is refused although "rose" is a raw value.
    EXPECT_FALSE(flowerKindFromRaw("Rose"));
}

TEST(Catalogues, StyleRowsHoldExactColours) {
    const auto& all = styles();
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, int(i));
    EXPECT_EQ(all[0].name, "Romance");
    EXPECT_EQ(all[2].blurb, "Tulips, anemones and baby's breath");
    // Exact equality on doubles holds because each channel is held as a byte divided by 255, here
    // 158/255.
    EXPECT_EQ(all[0].focalColors[0].r, 158.0 / 255.0);
    EXPECT_EQ(all[0].focalColors[0].g, 27.0 / 255.0);
    EXPECT_EQ(all[0].focalColors[0].b, 50.0 / 255.0);
    EXPECT_EQ(all[4].wrapColor, Color::fromBytes(0xD6, 0xB4, 0x8A));
    EXPECT_EQ(all[1].fillerColors[0], Color::fromBytes(0xF0, 0xE9, 0xDC));
    EXPECT_EQ(all[3].foliage[2], Color::fromBytes(0x7D, 0x99, 0x6F));
    EXPECT_EQ(all[4].focalKinds[0], FlowerKind::gerbera);
    EXPECT_EQ(all[2].accentKinds[1], FlowerKind::ranunculus);
    // Every hex byte is the nearest integer to 255 × the held channel.
    for (const auto& s : all)
        for (const auto& c : s.focalColors)
            for (double ch : {c.r, c.g, c.b}) EXPECT_EQ(std::round(ch * 255) / 255.0, ch);
}

TEST(Catalogues, StyleLookupClamps) {
    // Ids below 0 give the first row and ids above 4 give the last, so −3 reads as 0 and 99 as 4.
    EXPECT_EQ(style(-3).id, 0);
    EXPECT_EQ(style(0).id, 0);
    EXPECT_EQ(style(3).id, 3);
    EXPECT_EQ(style(99).id, 4);
}

TEST(Catalogues, ColourAdjustShiftsHueAndClamps) {
    const Color red{1, 0, 0, 0.5};
    // The hue shift is a fraction of a turn: red shifted by one third lands on green, and alpha
    // 0.5 passes through.
    const Color green = adjust(red, 1.0 / 3.0, 1, 1);
    EXPECT_NEAR(green.r, 0, 1e-12);
    EXPECT_NEAR(green.g, 1, 1e-12);
    EXPECT_NEAR(green.b, 0, 1e-12);
    EXPECT_EQ(green.a, 0.5);
    const Color wrapped = adjust(red, -1.0 / 3.0, 1, 1);  // wraps to blue
    EXPECT_NEAR(wrapped.b, 1, 1e-12);
    // Saturation 0 leaves grey at the brightest channel, 0.8, so red and green both read 0.8.
    const Color grey = adjust(Color{0.8, 0.4, 0.2, 1}, 0, 0, 1);
    EXPECT_NEAR(grey.r, 0.8, 1e-12);
    EXPECT_NEAR(grey.g, 0.8, 1e-12);
    // Brightness ×10 would take the 0.8 channel to 8, which is clamped to 1.
    const Color bright = adjust(Color{0.8, 0.4, 0.2, 1}, 0, 1, 10);
    EXPECT_EQ(bright.r, 1.0);
}

}  // namespace
}  // namespace posella
