#pragma once

#include <cstdint>

namespace posella {

// An sRGB colour, components 0…1. Catalogue colours hold the exact quotients byte ÷ 255.
struct Color {
    double r = 0, g = 0, b = 0, a = 1;

    static constexpr Color fromBytes(uint8_t r, uint8_t g, uint8_t b) {
        return {r / 255.0, g / 255.0, b / 255.0, 1.0};
    }
    // 0xRRGGBB.
    static constexpr Color fromHex(uint32_t rgb) {
        return fromBytes(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    }

    friend bool operator==(const Color&, const Color&) = default;
};

// The colour read as hue, saturation and brightness and rebuilt with the hue shifted (wrapped
// into 0…1) and saturation and brightness multiplied, each clamped to 0…1; alpha is kept.
Color adjust(const Color& color, double hueShift, double saturationScale, double brightnessScale);

}  // namespace posella
