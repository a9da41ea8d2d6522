#pragma once

#include <cstdint>

#include <QImage>
#include <glm/vec3.hpp>

namespace posella {

// A smooth procedural variation of a shell's surface.
struct SurfaceVariation {
    float colorAmplitude = 0;  // how far the colour wanders (brightness fraction)
    float grain = 0;           // how much fine speckle rides on it
    float roughness = 0.5f;    // the base roughness
    uint32_t seed = 0;
    friend bool operator==(const SurfaceVariation&, const SurfaceVariation&) = default;
};

// 256 × 256 tileable textures, cached per input for the life of the process (thread safe).
QImage variationTexture(glm::vec3 color, const SurfaceVariation& variation);
QImage roughnessTexture(const SurfaceVariation& variation);

// The petal's colour texture (256 × 192: a gradient along the petal with stroked veins, tinted
// from the colour) and its companion map (roughness in red, a thickness mask in green).
QImage petalTexture(glm::vec3 color);
QImage petalCompanionTexture(glm::vec3 color);

// The leaf texture (256 × 128: a filled blade with a midrib and side veins in the leaf colour);
// the second set has finer, paler veins for the stem leaves.
QImage leafTexture(glm::vec3 color, bool secondSet);

}  // namespace posella
