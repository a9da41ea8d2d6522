/*
 * Adjusts a colour in HSV space. It converts RGB to hue, saturation and value, adds the hue offset
 * with wraparound, and scales saturation and value, clamping both to 0–1. It then converts back to
 * RGB, keeping alpha unchanged. For example, pure red (1,0,0) with hueShift 1/3 gives h = 1/3,
 * sector 2, f = 0 and p = t = 0, which returns green (0,1,0).
 */
#include "recipe/color.h"

#include <algorithm>
#include <cmath>

namespace posella {

Color adjust(const Color& c, double hueShift, double saturationScale, double brightnessScale) {
    const double maxC = std::max({c.r, c.g, c.b});
    const double minC = std::min({c.r, c.g, c.b});
    const double delta = maxC - minC;
    double hue = 0;
    // A grey has delta 0, so its hue stays 0 and only brightness scaling changes it.
    if (delta > 0) {
        if (maxC == c.r) {
            hue = (c.g - c.b) / delta;
            if (hue < 0) hue += 6;
        } else if (maxC == c.g) {
            hue = (c.b - c.r) / delta + 2;
        } else {
            hue = (c.r - c.g) / delta + 4;
        }
        // Dividing by 6 maps the six colour sectors onto a hue in 0–1.
        hue /= 6;
    }
    const double saturation = maxC > 0 ? delta / maxC : 0;
    const double brightness = maxC;

    double h = hue + hueShift;
    // Wraps the shifted hue into [0, 1): 1.2 becomes 0.2 and -0.1 becomes 0.9.
    h -= std::floor(h);
    const double s = std::clamp(saturation * saturationScale, 0.0, 1.0);
    const double v = std::clamp(brightness * brightnessScale, 0.0, 1.0);

    const double h6 = h * 6;
    // The modulo keeps the sector in 0–5; each case below places v, p, q and t for one sixth of
    // the hue circle.
    const int sector = static_cast<int>(std::floor(h6)) % 6;
    const double f = h6 - std::floor(h6);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (sector) {
        case 0:
            return {v, t, p, c.a};
        case 1:
            return {q, v, p, c.a};
        case 2:
            return {p, v, t, c.a};
        case 3:
            return {p, q, v, c.a};
        case 4:
            return {t, p, v, c.a};
        default:
            return {v, p, q, c.a};
    }
}

}  // namespace posella
