#pragma once

#include <glm/mat4x4.hpp>

namespace posella {

// A camera attached to a node; it looks along the node's −z axis with +y up.
struct Camera {
    // Millimetres; together they make the vertical field of view.
    float focalLength = 50;
    float sensorHeight = 24;
    float zNear = 0.01f;
    float zFar = 100;

    bool wantsDepthOfField = false;
    float fStop = 5.6f;
    // Metres from the camera to the plane in focus.
    float focusDistance = 2.5f;
    int apertureBladeCount = 6;

    bool wantsHDR = false;
    // Stops: each unit doubles the exposure.
    float exposureOffset = 0;
    float bloomIntensity = 0;
    // Linear luminance above which highlights bloom.
    float bloomThreshold = 1;
    // Pixels at a 1000-pixel-high image; scaled with the image height.
    float bloomBlurRadius = 4;
    float vignettingIntensity = 0;
    float vignettingPower = 1;
    float colorFringeStrength = 0;
    float colorFringeIntensity = 1;
    // 0 leaves contrast alone; positive values steepen the tone curve around mid grey.
    float contrast = 0;
    float saturation = 1;

    bool screenSpaceReflectionsEnabled = false;
    float screenSpaceReflectionMaximumDistance = 1;
    int screenSpaceReflectionSampleCount = 64;
    float screenSpaceReflectionStride = 8;

    // Vertical field of view in radians.
    float fieldOfViewY() const;
    // OpenGL clip space (depth −1…1) from the camera's space, for an aspect ratio width ÷ height.
    glm::mat4 clipFromCamera(float aspect) const;

    friend bool operator==(const Camera&, const Camera&) = default;
};

}  // namespace posella
