#pragma once

#include <memory>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "cards/placard_builder.h"
#include "recipe/color.h"
#include "recipe/recipe.h"
#include "scene/node.h"

namespace posella {

// What a stage puts in front of the camera: the arrangement, or one bloom on its own, with the
// measures that frame it.
struct RenderSubject {
    std::unique_ptr<Node> root;  // named "posella"
    int stemCount = 0;
    size_t triangleEstimate = 0;
    std::string inventory;  // "3x Garden Rose, 2x Peony"
    float topY = 0;
    float widestRadius = 0;
    float vaseRadius = 0, vaseFootRadius = 0, vaseHeight = 0;
    std::optional<float> waterline;
    float vaseFloorY = 0;
    std::string auditLine;

    // A single bloom fitted to fill the frame: where to aim, from how far, and its radius.
    struct Fit {
        glm::vec3 aim{0};
        float distance = 0;
        float radius = 0;
    };
    std::optional<Fit> fit;
};

// One bloom of a kind, coloured from the recipe's style (or the forced petal colour), drawn
// from the generator the gift code's seed gives the single-bloom view, and fitted so that it
// fills a frame of the given aspect seen from yaw and pitch. Absent for an unknown kind.
// `aspect` is the frame's width ÷ height.
std::optional<RenderSubject> buildBloomSubject(const PosellaRecipe& recipe,
                                               const std::optional<Color>& petal,
                                               const std::string& kind, float aspect);

// The full arrangement of the recipe for a presentation, every bloom recoloured when `petal` is
// given.
RenderSubject buildArrangementSubject(const PosellaRecipe& recipe, bool desktop,
                                      PlacardBuilder::Layout placards,
                                      const std::optional<Color>& petal);

// The --probe statistics of one bloom of a kind (default "rose"), as printed lines.
std::optional<std::vector<std::string>> probeBloom(const PosellaRecipe& recipe,
                                                   const std::string& kind);

}  // namespace posella
