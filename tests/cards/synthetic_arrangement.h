#pragma once

// A small arrangement to seat cards in until the composer hands over its own: blooms in a dome
// above a vase mouth, each on a stem bowed up from the neck, with the stem pieces above the rim
// as spheres and segments, as the composer hands them over.

#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "cards/placard_builder.h"
#include "geometry/split_mix64.h"

namespace posella::test {

struct SyntheticArrangement {
    PlacardBuilder::Measures measures;
    PlacardBuilder::Obstacles obstacles;
};

// `blooms` focal heads and `sprigs` smaller accents; `piecesPerStem` segments from the neck up.
inline SyntheticArrangement syntheticArrangement(int blooms, int sprigs, int piecesPerStem,
                                                 uint64_t seed = 7) {
    SyntheticArrangement out;
    const float rim = 0.16f, neck = 0.045f, column = 0.06f;
    const float domeRadius = 0.0024f * float(blooms) + 0.052f;
    const float domeHeight = 0.0019f * float(blooms) + 0.06f;
    out.measures = {rim, column, domeRadius, domeHeight, blooms, sprigs};

    SplitMix64 random(seed);
    const int total = blooms + sprigs;
    for (int i = 0; i < total; ++i) {
        const bool focal = i < blooms;
        const float f = (float(i) + 0.5f) / float(total);
        const float r = domeRadius * std::sqrt(f) * (0.9f + 0.2f * random.unit());
        const float a = float(i) * 2.3999631f + 0.3f;
        const float hump = std::cos(std::min(r / domeRadius, 1.0f) * std::numbers::pi_v<float> / 2);
        const glm::vec3 head(r * std::sin(a), rim + 0.02f + domeHeight * hump * 0.9f,
                             r * std::cos(a));
        const float headRadius = focal ? 0.03f + 0.012f * random.unit() : 0.018f;
        const glm::vec3 direction =
            glm::normalize(glm::vec3(head.x, 0.12f, head.z) + glm::vec3(0, 0.2f, 0));
        if (focal)
            out.obstacles.blooms.push_back(
                {head + 0.27f * headRadius * direction, 0.62f * headRadius});
        // The stem rises from inside the neck to the head, bowing outwards on its way.
        const glm::vec3 start(0.6f * neck * std::sin(a + 0.4f), rim - 0.01f,
                              0.6f * neck * std::cos(a + 0.4f));
        const float stemRadius = focal ? 0.0028f : 0.0018f;
        glm::vec3 previous = start;
        for (int k = 1; k <= piecesPerStem; ++k) {
            const float t = float(k) / float(piecesPerStem);
            glm::vec3 p = start + (head - start) * t;
            p += glm::vec3(head.x, 0, head.z) * (0.25f * t * (1 - t));
            if (std::max(previous.y, p.y) > rim) {
                const float half = 0.5f * glm::length(p - previous);
                out.obstacles.stemSpheres.push_back({0.5f * (p + previous), stemRadius + half});
                out.obstacles.stemSegments.push_back({previous, p, stemRadius});
            }
            previous = p;
        }
    }
    return out;
}

}  // namespace posella::test
