#pragma once

#include <array>
#include <memory>

#include <QImage>
#include <glm/vec3.hpp>

#include "scene/camera.h"
#include "scene/scene.h"

namespace posella {

// The studio's generated lighting: soft light blobs over a sky gradient.
class StudioEnvironment {
  public:
    struct Blob {
        glm::vec3 direction;  // unit, towards the light
        float sharpness;
        glm::vec3 color;  // linear
        float strength;
    };

    // level: the environment level L, 0…1 (it warms the second blob).
    explicit StudioEnvironment(float level);

    const std::array<Blob, 5>& blobs() const { return blobs_; }

    // Radiance arriving from the unit direction d (linear, unbounded).
    glm::vec3 radiance(glm::vec3 d) const;

  private:
    std::array<Blob, 5> blobs_;
};

// The direction a pixel centre of an equirectangular image looks along (the scene's lighting
// environment mapping: top row the zenith, centre column −z, longitude growing towards +x).
glm::vec3 equirectangularDirection(int x, int y, int width, int height);

// The 768 × 384 equirectangular image of the environment at a level, 8-bit sRGB-encoded
// (clamp(x, 0, 1)^(1/2.2)), cached per Int(100 L) for the life of the process.
// Thread safety: callable from any thread.
QImage studioEnvironmentImage(float level);
// Which cache entry a level uses.
int environmentCacheKey(float level);

// The six 192 × 192 faces (+x, −x, +y, −y, +z, −z) of the environment at level 0.5, built once.
const std::array<QImage, 6>& studioEnvironmentCube();

// The table's colour (sRGB).
glm::vec3 tableColor();

// The three-light rig: "key" (directional, shadowing), an omni fill and a spot rim. The
// studio presentation gets forward shadows with tighter settings than the desktop one.
std::unique_ptr<Node> buildLightRig(bool studioPresentation);

// The camera's photographic look for a presentation.
void applyCameraLook(Camera& camera, bool desktopPresentation);

// The contact shadow under the vase: a constant-lit black disc whose coverage is a generated
// radial image shaped by the node's "contactShadowCore" and "contactShadowHeight" numbers and
// the "contactShadowStudio" flag.
std::unique_ptr<Node> buildContactShadow(bool studioPresentation);
// Sizes the contact shadow for a vase and regenerates its image.
void sizeContactShadow(Node& contactShadow, float vaseRadius, float footRadius, float vaseHeight);
// The radial shadow image for a core fraction, a height factor and the variant.
QImage contactShadowImage(float core, float height, bool studio);

// The studio scene for a presentation: environment, background, fog, the table with its faint
// reflection, the contact shadow and the light rig (under a node named "lights"). The desktop
// presentation has a transparent background, no fog and no table.
std::unique_ptr<Scene> buildStudioScene(bool desktopPresentation);

// Fog of the studio presentation.
inline constexpr float studioFogStart = 1.15f;
inline constexpr float studioFogEnd = 3.2f;
inline constexpr float studioFogExponent = 1.8f;

}  // namespace posella
