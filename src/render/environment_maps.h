#pragma once

#include <QImage>
#include <array>
#include <memory>

#include <glm/vec3.hpp>

#include "render/gl_objects.h"

namespace posella {

// Nine spherical-harmonic coefficients of the irradiance of an environment, already divided by
// π, so that a Lambert surface's ambient light is albedo × Σ coefficient × basis(normal).
using IrradianceSH = std::array<glm::vec3, 9>;

// Projects an equirectangular sRGB image (the lighting environment's mapping) onto the
// irradiance harmonics. Pure arithmetic, no GL.
IrradianceSH irradianceFromEquirect(const QImage& equirect);

// What image-based lighting needs from one environment image, computed once per image:
// the image itself (background), a GGX-prefiltered cube mip chain for specular light and the
// irradiance harmonics for diffuse light. Made and released with the renderer's context current.
struct EnvironmentMaps {
    qint64 imageKey = 0;
    gl::Texture equirect;
    gl::Texture specularCube;
    float maxLod = 0;
    IrradianceSH irradiance{};
};

// Runs the precompute passes; `fullscreenVertex` programs are linked here and dropped after.
std::unique_ptr<EnvironmentMaps> buildEnvironmentMaps(const QImage& image);

// The split-sum DFG table (scale, bias) over (n·v, roughness), 128 × 128.
gl::Texture buildDfgTable();

}  // namespace posella
