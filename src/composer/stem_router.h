#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/mesh_builder.h"
#include "geometry/split_mix64.h"
#include "studio/vase.h"

namespace posella {

// The vase as the router sees it: the mouth, the floor, the water and the wall.
struct VaseInterior {
    float rimY = 0;
    float neckRadius = 0;
    float floorY = 0;
    std::optional<float> waterline;  // glass vases only
    std::function<VaseProfile::Wall(float)> wallAt;

    bool glass() const { return waterline.has_value(); }
};

// What one stem connects: the slot it leads to and how thick it is.
struct StemRequest {
    float azimuth = 0;        // θ, the slot's azimuth
    float radius = 0;         // r
    float headEndRadius = 0;  // e: how far behind the head position the stem ends
    float bundleBase = 0;     // B: radius of the bundle at the floor
    glm::vec3 headPosition{0.0f};
    glm::vec3 headDirection{0, 1.0f, 0};
    // A bowed stem arches into its head along the head's axis; an unbowed one keeps nearer the
    // straight line from the neck. Both leave the neck straight up.
    bool bow = true;
};

// A routed stem: the centre line and how the tube is swept along it.
struct StemPath {
    std::vector<glm::vec3> points;
    int lastSegmentStart = 0;  // index of L, where the run to the head begins
    float radius = 0;          // r; the tube is 0.89 r at the foot and thins to 0.64 r at the head
    float slant = 0;           // k of the oblique cut at the foot
    float cutAzimuth = 0;      // the direction the cut faces
    float neckFraction = 0;    // a, which also picks the stem mesh (Int(977 a) mod 5)
    glm::vec3 neck{0.0f};      // N
    glm::vec3 headEnd{0.0f};   // E

    // The tube's radius at path fraction t = index / (n − 1).
    float radiusAt(float t) const;
    float radiusAtIndex(size_t index) const;
};

// Routes one stem from the bundle at the vase floor, through the neck, to the base of the head.
// Takes exactly eight draws from the generator.
StemPath routeStem(const StemRequest& request, const VaseInterior& vase, SplitMix64& generator);

// Sides around a stem tube of radius r: the chord rule at 0.05 mm, times the detail scale,
// clamped to 6…48; and the foot ring's segments, a whole multiple of them.
int stemSides(float radius, float detail);
int stemFootSides(const StemPath& path, int sides);

// Sweeps the routed stem as a tube, capped at both ends, the foot cut obliquely.
void sweepStem(const StemPath& path, MeshBuilder& mesh);

}  // namespace posella
