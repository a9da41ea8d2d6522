/*
 * Turns an arrangement's top height and widest radius into the default camera distance and aim
 * height for an aspect ratio. It then derives from that distance the f-number that keeps the
 * arrangement sharp and where the studio fog begins.
 */
#include "engine/framing.h"

#include <algorithm>

namespace posella {

namespace {
constexpr float tanHalfFov = StudioLens::tanHalfFov;
}  // namespace

Framing frameArrangement(float topY, float widestRadius, float aspect, bool desktopFraming) {
    // Wide frames blend towards a lower, closer framing between aspect 1.5 and 2.15.
    float t = std::clamp((aspect - 1.5f) / 0.6500001f, 0.0f, 1.0f);
    // A smoothstep of t, so aspect 1.5 gives s 0, 2.15 gives 1 and 1.825 gives 0.5; across that
    // band the height factor falls from 0.644 to 0.575 and the aim moves from b towards 0.52 of
    // the top.
    const float s = t * t * (3 - 2 * t);
    const float byHeight = topY * (0.644f - 0.069000006f * s) / tanHalfFov;
    const float byWidth = widestRadius * 1.06f / (std::max(aspect, 0.2f) * tanHalfFov);
    // Whichever fit needs the farther camera wins, so both the height and the widest radius stay
    // in frame.
    float distance = std::max(byHeight, byWidth) * (desktopFraming ? 1.055f : 1.0f);
    distance = std::clamp(distance, minCameraDistance, maxCameraDistance);
    const float b = desktopFraming ? 0.49f : 0.56f;
    const float o = desktopFraming ? 0.042349998f : 0.0f;
    return {distance, topY * (b + (0.52f - b) * s - o)};
}

float depthOfFieldFStop(float distance, float widestRadius) {
    const float d = distance * 1000;
    const float r = std::max(widestRadius, 0.02f) * 1000 * 1.15f;
    // 3025 is 55² and 0.028571429 is 1/35, the lens and circle of confusion the header names.
    // Whenever the camera is within 55 mm of the enlarged radius, or the result exceeds 32, it
    // falls back to 32.
    if (r + 55 < d) {
        const float x = std::max(1.0f, (110 * r + d * d - d * r - 55 * d) / r - 55);
        const float f = std::max(2.8f, 3025 / (x * 0.028571429f));
        if (f <= 32) return f;
    }
    return 32;
}

FogRange studioFogRange(float distance, float widestRadius) {
    const float start = distance + 1.6f * std::max(widestRadius, 0.05f);
    return {start, start + 2.05f};
}

}  // namespace posella
