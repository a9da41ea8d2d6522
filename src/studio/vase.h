#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "geometry/mesh_builder.h"
#include "recipe/catalogues.h"
#include "scene/node.h"

namespace posella {

// One vase style's turned outline: height, wall thickness and the outer radius at sixteen
// height fractions, interpolated by a natural cubic spline.
class VaseProfile {
  public:
    static const VaseProfile& forStyle(VaseStyle style);

    float height() const { return height_; }
    float wall() const { return wall_; }

    // The outer radius at height fraction t (clamped to 0…1).
    float radius(float t) const;

    // Inner and outer radius at height y and the vase height; both radii are 0 outside 0…H.
    struct Wall {
        float inner = 0;
        float outer = 0;
        float height = 0;
        friend bool operator==(const Wall&, const Wall&) = default;
    };
    Wall wallAt(float y) const;

    // The outer radius with the foot recess cut in below t = 0.045.
    float outerWithRecess(float t) const;

    // Height fractions of the outer wall: the foot band merged with the spline's chord-height
    // samples, sorted and without repeats.
    std::vector<float> outerHeights() const;

    // The lathe profile as (radius, height) points: out along the foot, up the outer wall, over
    // the rim, down the inner wall and across the inner floor to the axis.
    std::vector<glm::vec2> latheProfile() const;

    float floorY() const { return 1.8f * wall_; }

  private:
    VaseProfile(float height, float wall, const std::array<double, 16>& radii);

    float height_;
    float wall_;
    std::array<double, 16> radii_;
    std::array<double, 16> secondDerivatives_;  // of the natural spline, zero at both ends
};

// The height fractions every profile is given at.
extern const std::array<double, 16> vaseProfileHeights;

// Revolves a (radius, height) profile about y into a closed surface of revolution. Sharp corners
// of the profile (turns above 50°) get split normals so that the foot and the floor edge stay
// crisp; elsewhere normals follow the profile smoothly.
MeshBuilder revolveProfile(const std::vector<glm::vec2>& profile, int segments);

// Segments around for a profile whose widest radius is r: the chord-height rule at 0.0125 mm,
// times the detail scale, clamped to 64…256.
int revolveSegments(float widestRadius, float detail);

// The water held by a glass vase: its body (up the wall to the waterline and across) and the
// surface with a meniscus climbing the wall.
struct WaterShape {
    float waterline = 0;
    float columnRadius = 0;
    float meniscus = 0;  // fillet radius
    std::vector<glm::vec2> bodyProfile;
    std::vector<glm::vec2> surfaceProfile;
};
WaterShape waterShape(const VaseProfile& profile);

// The two colours of a glass tint (sRGB) and what is derived from them.
struct TintColors {
    glm::vec3 light;  // A: glass surface and rim
    glm::vec3 deep;   // B: absorption, ceramic and stone base
};
TintColors tintColors(GlassTint tint);
glm::vec3 lightMix(GlassTint tint);
glm::vec3 deepMix(GlassTint tint);
glm::vec3 waterAbsorption(GlassTint tint);
glm::vec3 ceramicColor(GlassTint tint);
glm::vec3 stoneColor(GlassTint tint);
// How strongly a tint colours what is seen through it, 0.2…0.56.
float tintStrength(GlassTint tint);

bool isGlass(VaseStyle style);

// The built vase: its node (named "vase") and the measures the composer, the camera and the
// contact shadow use.
struct Vase {
    std::unique_ptr<Node> node;
    VaseStyle style = VaseStyle::glassTaper;
    float height = 0;
    float neckRadius = 0;
    float innerRadius = 0;
    std::optional<float> waterline;
    float floorY = 0;
    float floorRadius = 0;
    float maxRadius = 0;
    float footRadius = 0;
    std::function<VaseProfile::Wall(float)> wallAt;
};

// Builds the vase of a style in a tint; `transparentBackground` selects the glass variants that
// keep true alpha for the desktop presentation. `boreRadius` is the radius of the stem bundle in
// the water (the water surface shows stems inside it and the lit wall outside).
Vase buildVase(VaseStyle style, GlassTint tint, bool transparentBackground, float boreRadius);

// Re-applies the glass, water and submerged-stem materials of a tint to a built vase and its
// arrangement, found by node name, so a tint switch needs no rebuild. The materials equal those a
// fresh build in that tint makes.
void applyTint(Node& arrangementRoot, VaseStyle style, GlassTint tint, bool transparentBackground,
               float boreRadius);

// The geometry modifier that bends stems seen through the glass and the water: a break at the
// waterline, magnification inside the bore and a wall lens, fading out above the rim. Its
// strengths scale with POSELLA_LENS (read once; missing or unparsable gives 1).
struct RefractionHook {
    std::string geometry;
    float waterline = 0;
    float rimY = 0;
    float columnRadius = 0;
};
RefractionHook refractionHook(const VaseProfile& profile);
float lensFactor();
float parseLensFactor(const char* text);

// The material of stems standing in the water of a glass vase, with the refraction hook.
std::shared_ptr<Material> submergedStemMaterial(VaseStyle style, GlassTint tint,
                                                glm::vec3 stemColor);

}  // namespace posella
