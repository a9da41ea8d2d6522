#pragma once

#include <memory>

#include <glm/vec3.hpp>

#include "recipe/catalogues.h"
#include "scene/material.h"

namespace posella {

// The four layered materials of a glass vase in one tint.
struct GlassLook {
    std::shared_ptr<Material> transmission;
    std::shared_ptr<Material> surface;
    std::shared_ptr<Material> water;
    std::shared_ptr<Material> waterSurface;
};

// Builds the glass and water materials of a style and tint. `transparentBackground` selects the
// variants that carry their own coverage for the desktop presentation; `boreRadius` is the stem
// bundle's radius at the water surface. Materials are made fresh on every call.
GlassLook glassLook(VaseStyle style, GlassTint tint, bool transparentBackground, float boreRadius);

// The glazed ceramic and the matte stone shells, with their generated surface variation.
std::shared_ptr<Material> ceramicMaterial(GlassTint tint);
std::shared_ptr<Material> stoneMaterial(GlassTint tint);

// A copy of a submerged-stem material recoloured for another tint (its stem colour and
// refraction hook kept).
std::shared_ptr<Material> retintSubmergedStem(const Material& material, VaseStyle style,
                                              GlassTint tint);

// The colour of a stem seen through the glass and water of a tint.
glm::vec3 submergedStemColor(glm::vec3 stemColor, GlassTint tint);

// sRGB → linear, per channel.
glm::vec3 linearFromSRGB(glm::vec3 srgb);

}  // namespace posella
