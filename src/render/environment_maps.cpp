/*
 * Precomputes image-based lighting from one equirectangular image. It uploads the image as an sRGB
 * texture, renders it into a 128² half-float cube with a full mip chain, and prefilters that cube
 * into four roughness levels. It also projects the image onto nine irradiance harmonics on the
 * CPU. buildDfgTable renders the split-sum table with its own program. Both GL builders need a
 * current context, bind their own framebuffer and empty vertex array, and draw one three-vertex
 * triangle per target. On success they restore the caller's framebuffer binding and viewport.
 */
#include "render/environment_maps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>

#include "platform/trace.h"
#include "render/shader_sources.h"

namespace posella {

namespace {

// Level 0 size of both cubes; each further level halves it.
constexpr int kCubeSize = 128;
// 128, 64, 32, 16: the roughest level stays at 16² so that rough reflections are smooth
// instead of blocky.
constexpr int kSpecularLevels = 4;

// The sRGB decoding curve, because the harmonics must sum light in linear form.
float srgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Columns: direction for +s, for +t, and the face's axis (GL cube-map face conventions).
glm::mat3 faceRotation(int face) {
    // The face number follows GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, giving +X, −X, +Y, −Y, +Z,
    // −Z; both passes use the same numbering.
    switch (face) {
        case 0:
            return glm::mat3(glm::vec3(0, 0, -1), glm::vec3(0, -1, 0), glm::vec3(1, 0, 0));
        case 1:
            return glm::mat3(glm::vec3(0, 0, 1), glm::vec3(0, -1, 0), glm::vec3(-1, 0, 0));
        case 2:
            return glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
        case 3:
            return glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, 0, -1), glm::vec3(0, -1, 0));
        case 4:
            return glm::mat3(glm::vec3(1, 0, 0), glm::vec3(0, -1, 0), glm::vec3(0, 0, 1));
        default:
            return glm::mat3(glm::vec3(-1, 0, 0), glm::vec3(0, -1, 0), glm::vec3(0, 0, -1));
    }
}

// The version line is prepended to both sources. On failure the log is traced and the empty
// program is returned, and callers test for it.
gl::Program link(const char* fragment) {
    std::string log;
    const std::string header = "#version 330 core\n";
    gl::Program program =
        gl::linkProgram(header + shaders::fullscreenVertex, header + fragment, &log);
    if (!program) trace("[render] environment program failed: " + log);
    return program;
}

}  // namespace

IrradianceSH irradianceFromEquirect(const QImage& source) {
    IrradianceSH sh{};
    // A null image gives all-zero coefficients, so there is no ambient light.
    if (source.isNull()) return sh;
    // Irradiance is smooth, so a small copy carries all of it.
    const QImage image = source.scaled(128, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGBA8888);
    const int w = image.width(), h = image.height();
    std::array<glm::dvec3, 9> l{};
    const double pi = 3.14159265358979323846;
    for (int y = 0; y < h; ++y) {
        // Row centres: theta runs from π/128 on row 0 of 64 to nearly π on the last row.
        const double theta = pi * (y + 0.5) / h;
        // Each texel's share of the sphere is Δφ·Δθ·sinθ; summed over all texels it approaches 4π.
        const double solidAngle = (2 * pi / w) * (pi / h) * std::sin(theta);
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            // phi is 0 at the centre column, which maps to the −z direction; y points up.
            const double phi = 2 * pi * ((x + 0.5) / w - 0.5);
            const double dx = std::sin(theta) * std::sin(phi), dy = std::cos(theta),
                         dz = -std::sin(theta) * std::cos(phi);
            // Reads bytes 0…2 of each RGBA8888 pixel and linearises them; alpha is ignored.
            const glm::dvec3 radiance(srgbToLinear(row[4 * x] / 255.0f),
                                      srgbToLinear(row[4 * x + 1] / 255.0f),
                                      srgbToLinear(row[4 * x + 2] / 255.0f));
            const double basis[9] = {0.282095,
                                     0.488603 * dy,
                                     0.488603 * dz,
                                     0.488603 * dx,
                                     1.092548 * dx * dy,
                                     1.092548 * dy * dz,
                                     0.315392 * (3 * dz * dz - 1),
                                     1.092548 * dx * dz,
                                     0.546274 * (dx * dx - dy * dy)};
            // Accumulates the projection integral of radiance against each basis function.
            for (int i = 0; i < 9; ++i) l[i] += radiance * (basis[i] * solidAngle);
        }
    }
    // Convolution with the clamped cosine (Ramamoorthi and Hanrahan), in the basis order the
    // shader evaluates; divided by π so that the result is outgoing Lambert radiance per albedo.
    const double c1 = 0.429043, c2 = 0.511664, c4 = 0.886227, c5 = 0.247708;
    const double k[9] = {c4, 2 * c2, 2 * c2, 2 * c2, 2 * c1, 2 * c1, c5, 2 * c1, c1};
    // Example: a uniform environment of linear radiance 1 gives l[0] ≈ 0.282095 × 4π ≈ 3.545;
    // times c4/π this is about 1.0, so a white Lambert surface returns that light unchanged.
    for (int i = 0; i < 9; ++i) sh[i] = glm::vec3(l[i] * (k[i] / pi));
    return sh;
}

std::unique_ptr<EnvironmentMaps> buildEnvironmentMaps(const QImage& source) {
    auto maps = std::make_unique<EnvironmentMaps>();
    // Records which QImage these maps were built from, by Qt's cache key.
    maps->imageKey = source.cacheKey();
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);

    GLint previousFramebuffer = 0, viewport[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);

    maps->equirect = gl::makeTexture();
    glBindTexture(GL_TEXTURE_2D, maps->equirect.get());
    // Alignment 4 holds because RGBA8888 uses four bytes per pixel, so every row is a multiple of
    // four.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The sRGB internal format makes sampling return linear values, matching srgbToLinear on the
    // CPU side.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, image.width(), image.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.constBits());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Longitude repeats across the left and right edges, while latitude clamps at the poles.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    // Equirect → cube with a full mip chain, which the prefilter samples by footprint.
    gl::Texture cube = gl::makeTexture();
    // log2(128) + 1 = 8 levels, from 128² down to 1²; every level is allocated before
    // glGenerateMipmap fills them.
    const int cubeLevels = int(std::log2(kCubeSize)) + 1;
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube.get());
    for (int level = 0; level < cubeLevels; ++level)
        for (int face = 0; face < 6; ++face)
            glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, GL_RGBA16F,
                         kCubeSize >> level, kCubeSize >> level, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_CUBE_MAP, wrap, GL_CLAMP_TO_EDGE);

    gl::Framebuffer framebuffer = gl::makeFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    // A core profile refuses to draw without a bound vertex array; this one has no attributes
    // attached.
    gl::VertexArray empty = gl::makeVertexArray();
    glBindVertexArray(empty.get());
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    // Lets samples near a face edge blend with the neighbouring face instead of clamping at the
    // seam.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);

    gl::Program toCube = link(shaders::equirectToCubeFragment);
    gl::Program prefilter = link(shaders::prefilterFragment);
    if (!toCube || !prefilter) return nullptr;

    glUseProgram(toCube.get());
    glUniform1i(glGetUniformLocation(toCube.get(), "equirect"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, maps->equirect.get());
    glViewport(0, 0, kCubeSize, kCubeSize);
    // Each face is drawn by attaching it as the colour target and turning the shader's directions
    // with faceRotation.
    for (int face = 0; face < 6; ++face) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                               GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), cube.get(), 0);
        const glm::mat3 rotation = faceRotation(face);
        glUniformMatrix3fv(glGetUniformLocation(toCube.get(), "faceRotation"), 1, GL_FALSE,
                           glm::value_ptr(rotation));
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube.get());
    // Fills levels 1…7 from the rendered level 0, for the prefilter to sample by footprint.
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);

    maps->specularCube = gl::makeTexture();
    glBindTexture(GL_TEXTURE_CUBE_MAP, maps->specularCube.get());
    for (int level = 0; level < kSpecularLevels; ++level)
        for (int face = 0; face < 6; ++face)
            glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, GL_RGBA16F,
                         kCubeSize >> level, kCubeSize >> level, 0, GL_RGBA, GL_FLOAT, nullptr);
    // Base and max level limit the texture to the four allocated levels, so it is mipmap-complete
    // without the smaller ones.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, kSpecularLevels - 1);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_CUBE_MAP, wrap, GL_CLAMP_TO_EDGE);

    glUseProgram(prefilter.get());
    glUniform1i(glGetUniformLocation(prefilter.get(), "source"), 0);
    glUniform1f(glGetUniformLocation(prefilter.get(), "sourceSize"), float(kCubeSize));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube.get());
    for (int level = 0; level < kSpecularLevels; ++level) {
        const int size = kCubeSize >> level;
        glViewport(0, 0, size, size);
        // Roughness is level / 3: 0, ⅓, ⅔ and 1 for sizes 128, 64, 32 and 16.
        glUniform1f(glGetUniformLocation(prefilter.get(), "roughness"),
                    float(level) / float(kSpecularLevels - 1));
        for (int face = 0; face < 6; ++face) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                   GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face),
                                   maps->specularCube.get(), level);
            const glm::mat3 rotation = faceRotation(face);
            glUniformMatrix3fv(glGetUniformLocation(prefilter.get(), "faceRotation"), 1, GL_FALSE,
                               glm::value_ptr(rotation));
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    maps->maxLod = float(kSpecularLevels - 1);
    // The harmonics come from the original image on the CPU, not from the cube.
    maps->irradiance = irradianceFromEquirect(source);

    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return maps;
}

gl::Texture buildDfgTable() {
    constexpr int kSize = 128;
    gl::Texture table = gl::makeTexture2D(GL_RGBA16F, kSize, kSize);
    gl::Program program = link(shaders::dfgFragment);
    // On link failure the allocated but unwritten table is returned; no binding or viewport has
    // been changed yet.
    if (!program) return table;
    GLint previousFramebuffer = 0, viewport[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    gl::Framebuffer framebuffer = gl::makeFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, table.get(), 0);
    gl::VertexArray empty = gl::makeVertexArray();
    glBindVertexArray(empty.get());
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, kSize, kSize);
    glUseProgram(program.get());
    // One triangle covers the whole 128 × 128 target, filling the table in a single draw.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return table;
}

}  // namespace posella
