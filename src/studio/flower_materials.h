#pragma once

#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "geometry/flower_head.h"
#include "scene/material.h"

namespace posella {

// GLSL fragment modifiers shared by the flower, leaf and matte materials, each a complete hook
// text in the renderer's pragma sections.
const std::string& toneShoulderHook();      // highlight shoulder, appended last
const std::string& petalSubsurfaceHook();   // arguments: vec3 sss, vec3 sssTint
const std::string& petalSheenHook();        // grazing sheen and edge lift; reads sssTint
const std::string& grazingDarkeningHook();  // surface modifier of leaves

// The petal colour with its brightness softly capped, so pale petals never reach pure white:
// above knee = 0.78 + 0.12 (1 − saturation), B becomes knee + h (B − knee) / (h + B − knee) with
// h = 0.06 (1 − saturation).
glm::vec3 petalAlbedoCap(glm::vec3 srgb);

// Materials, cached per input colour for the life of the process (thread safe). The returned
// materials are shared: treat them as read-only.
std::shared_ptr<Material> petalMaterial(glm::vec3 srgb);
std::shared_ptr<Material> matteMaterial(glm::vec3 srgb, float roughness);
std::shared_ptr<Material> leafMaterial(glm::vec3 srgb, bool secondTextureSet);

// The studio's petal, matte and leaf materials in the shape the head builder takes them.
const HeadMaterials& studioHeadMaterials();

}  // namespace posella
