#pragma once

#include <QImage>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace posella {

enum class LightingModel { physicallyBased, blinn, constant };

enum class TextureFilter { none, nearest, linear };
enum class TextureWrap { clamp, repeat, mirror };

// What a material property holds: a colour (sRGB components 0…1, alpha straight), a number
// (metalness, roughness, transparency amounts, …) or an image. Images are sampled as sRGB for
// the colour properties (diffuse, specular, emission, reflective, transparent) and as linear data
// for the numeric ones (metalness, roughness, clear coat, ambient occlusion, normal).
struct MaterialProperty {
    std::variant<glm::vec4, float, QImage> contents = glm::vec4(0, 0, 0, 1);
    // Scales what the property contributes (SceneKit's "intensity").
    float intensity = 1;
    TextureFilter minificationFilter = TextureFilter::linear;
    TextureFilter magnificationFilter = TextureFilter::linear;
    TextureFilter mipFilter = TextureFilter::linear;
    TextureWrap wrapS = TextureWrap::clamp;
    TextureWrap wrapT = TextureWrap::clamp;

    void setColor(glm::vec4 srgb) { contents = srgb; }
    void setColor(glm::vec3 srgb) { contents = glm::vec4(srgb, 1); }
    void setNumber(float value) { contents = value; }
    void setImage(QImage image) { contents = std::move(image); }

    bool hasImage() const { return std::holds_alternative<QImage>(contents); }
    const QImage* image() const { return std::get_if<QImage>(&contents); }
    // The colour the property stands for when it is not an image: a number n reads as (n, n, n, 1).
    glm::vec4 color() const;
    // The scalar the property stands for when it is not an image: a colour reads as its red.
    float number() const;
};

// How the transparent property's contents become coverage: `aOne` takes its alpha (and the
// transparency amount), `rgbZero` takes one minus its luminance. `singleLayer` and `dualLayer`
// are `aOne` drawn in one pass, or back faces then front faces for closed transparent shells.
enum class TransparencyMode { aOne, rgbZero, singleLayer, dualLayer };

enum class BlendMode { alpha, add, subtract, multiply, screen, replace, max };

// A value for a named hook argument.
using ShaderArgument = std::variant<float, glm::vec2, glm::vec3, glm::vec4>;

// GLSL inserted by the renderer at three entry points of a material's program. Each text is made
// of sections started by a line that holds only a pragma:
//   #pragma arguments     declarations such as "float sheen;" or "vec3 sssTint;" — each becomes a
//                         uniform whose value is looked up by name in Material::shaderArguments
//                         (missing values read as zero);
//   #pragma declarations  global GLSL (helper functions, constants);
//   #pragma body          statements run at the entry point (text before any pragma is body too).
// Several bodies in one text run in order, each in its own block, so that modifiers can be
// appended one after another. What the bodies see:
//   geometry: `inout PosellaGeometry _geometry` with `vec4 position`, `vec3 normal`,
//             `vec2 texcoord` in the node's local space.
//   surface:  `inout PosellaSurface _surface` with `vec4 diffuse`, `vec4 specular`,
//             `vec4 emission`, `vec4 transparent`, `vec4 reflective` (linear colours, straight
//             alpha), `float metalness`, `float roughness`, `float clearCoat`,
//             `float ambientOcclusion`, `float shininess`, `float fresnelExponent`, and in camera
//             space `vec3 position`, `vec3 normal` (unit), `vec3 view` (unit, surface to eye),
//             plus `vec2 texcoord`.
//   fragment: `inout PosellaOutput _output` with `vec4 color` (linear, premultiplied alpha) and
//             the finished `_surface` to read.
// Every entry point can also read `posellaTime` (seconds), `posellaWorldFromLocal`,
// `posellaCameraFromWorld`, `posellaClipFromCamera` and `posellaOpacity`.
struct ShaderHooks {
    std::string geometry;
    std::string surface;
    std::string fragment;

    bool empty() const { return geometry.empty() && surface.empty() && fragment.empty(); }
    friend bool operator==(const ShaderHooks&, const ShaderHooks&) = default;
};

// A surface description in the manner of SceneKit's materials. Shared between geometries through
// std::shared_ptr; the renderer reads it every frame, so changes show on the next frame.
// Thread safety: not synchronised; change it on the thread that renders its scene.
struct Material {
    std::string name;
    LightingModel lightingModel = LightingModel::blinn;

    MaterialProperty diffuse{glm::vec4(1, 1, 1, 1)};
    MaterialProperty specular{glm::vec4(0, 0, 0, 1)};
    MaterialProperty emission{glm::vec4(0, 0, 0, 1)};
    MaterialProperty metalness{0.0f};
    MaterialProperty roughness{0.5f};
    MaterialProperty clearCoat{0.0f};
    MaterialProperty clearCoatRoughness{0.1f};
    MaterialProperty transparent{glm::vec4(0, 0, 0, 1)};
    MaterialProperty reflective{glm::vec4(0, 0, 0, 1)};
    MaterialProperty ambientOcclusion{1.0f};
    // Tangent-space normal map; a plain colour or number leaves the geometry's normal alone.
    MaterialProperty normal{glm::vec4(0.5f, 0.5f, 1, 1)};

    // 1 is opaque; multiplies the coverage read from `transparent`.
    float transparency = 1;
    TransparencyMode transparencyMode = TransparencyMode::aOne;
    BlendMode blendMode = BlendMode::alpha;
    bool doubleSided = false;
    bool readsFromDepthBuffer = true;
    bool writesToDepthBuffer = true;
    // Blinn: how sharply reflections fade towards facing angles (0 = uniform reflection).
    float fresnelExponent = 0;
    // Blinn: the specular exponent.
    float shininess = 1;
    // Ambient light takes the diffuse colour instead of its own.
    bool locksAmbientWithDiffuse = true;

    ShaderHooks shaderHooks;
    std::map<std::string, ShaderArgument> shaderArguments;

    void setArgument(const std::string& key, ShaderArgument value) { shaderArguments[key] = value; }
    // Whether the renderer must draw the material as a transparent layer: some coverage below 1,
    // a blend mode other than alpha, or a surface or fragment hook marked "#pragma transparent".
    bool isTransparent() const;
};

}  // namespace posella
