#pragma once

#include <QImage>
#include <memory>
#include <variant>

#include <glm/vec4.hpp>

#include "scene/node.h"

namespace posella {

// Image-based lighting: an equirectangular image (2:1, 8-bit sRGB) and a multiplier. A null
// image means no environment light. Pixel (x, y) of a W × H image looks along
//   u = (x + 0.5) / W, v = (y + 0.5) / H, longitude φ = 2π (u − 0.5), polar angle θ = π v,
//   d = (sin θ sin φ, cos θ, −sin θ cos φ),
// so the top row is the zenith, the centre column looks along −z and longitude grows towards +x.
struct LightingEnvironment {
    QImage image;
    float intensity = 1;
};

// What shows where nothing is drawn: a colour (sRGB, alpha kept in the output), an
// equirectangular image in the same mapping as the lighting environment, or nothing at all
// (alpha 0, for a window that shows the desktop through it).
struct Background {
    struct Transparent {
        friend bool operator==(const Transparent&, const Transparent&) = default;
    };
    std::variant<glm::vec4, QImage, Transparent> contents = glm::vec4(0, 0, 0, 1);

    bool isTransparent() const { return std::holds_alternative<Transparent>(contents); }
};

// Distance fog in camera space: nothing before `startDistance`, full `color` at `endDistance`,
// the ramp between raised to `densityExponent`. An end distance not beyond the start turns fog
// off.
struct Fog {
    float startDistance = 0;
    float endDistance = 0;
    float densityExponent = 1;
    glm::vec4 color{1, 1, 1, 1};

    bool enabled() const { return endDistance > startDistance; }
};

// The whole scene: a root node plus the environment around it.
// Thread safety: as for Node; one thread at a time.
class Scene {
  public:
    Scene();

    Node& rootNode() { return *root_; }
    const Node& rootNode() const { return *root_; }

    LightingEnvironment lightingEnvironment;
    Background background;
    Fog fog;

    // A copy for drawing on another thread: the node tree with its transforms and appearance
    // is copied, cameras are copied, and geometry and lights are shared (they must then not be
    // edited until the copy is done with).
    std::unique_ptr<Scene> cloneForDrawing() const;

  private:
    std::unique_ptr<Node> root_;
};

}  // namespace posella
