#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace posella {

enum class LightType { directional, omni, spot };

// Forward shadows are filtered while shading; deferred shadows are applied as a screen-space
// pass in SceneKit. Both come out the same here; the mode is kept for callers that read it.
enum class ShadowMode { forward, deferred, modulated };

// A light attached to a node; it shines along the node's −z axis (directional and spot) from
// the node's position (omni and spot).
struct Light {
    LightType type = LightType::omni;
    // Platform units: 1000 is a neutral key light (lumens for omni and spot lights).
    float intensity = 1000;
    // sRGB components 0…1.
    glm::vec3 color{1, 1, 1};

    // Directional and spot lights cast shadows through a shadow map; the renderer gives maps to
    // the first two such lights in the scene. Omni lights cast none.
    bool castsShadow = false;
    ShadowMode shadowMode = ShadowMode::forward;
    // Samples of the soft (percentage-closer) filter and its radius in shadow-map texels.
    int shadowSampleCount = 1;
    float shadowRadius = 3;
    // Shadowed surfaces are pulled towards this colour by its alpha (sRGB, straight alpha).
    glm::vec4 shadowColor{0, 0, 0, 0.5f};
    int shadowMapSize = 2048;
    // Half the height, in metres, that a directional light's shadow map covers.
    float orthographicScale = 1;
    float zNear = 1;
    float zFar = 100;

    // Degrees: full cone angles. Light is full inside the inner cone and fades to nothing at the
    // outer one.
    float spotInnerAngle = 0;
    float spotOuterAngle = 45;

    // Omni and spot lights fade from full at the start distance to nothing at the end distance,
    // shaped by the exponent; an end of 0 means no attenuation.
    float attenuationStartDistance = 0;
    float attenuationEndDistance = 0;
    float attenuationFalloffExponent = 2;

    friend bool operator==(const Light&, const Light&) = default;
};

}  // namespace posella
