/*
 * Builds the layered materials of a glass vase and the plain ceramic and stone shells. Each glass
 * layer is a constant or Blinn material whose fragment hook is assembled by hook(), which puts the
 * shared model-space helpers into every hook's declarations. glassLook derives each hook's
 * arguments (absorption, rim, wet band, water depth, ripple, film) from the vase profile and the
 * tint catalogue. The transparent-background variants write their own premultiplied coverage,
 * while the opaque variants leave alpha at 1 and rely on multiply or additive blending. Submerged
 * stems are recoloured from their stored untinted colour.
 */
#include "studio/glass_materials.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <QImage>

#include "studio/studio_environment.h"
#include "studio/surface_textures.h"
#include "studio/vase.h"

namespace posella {
namespace {

// Every glass and water modifier reads the surface in the vase's own space: the vase stands on
// the table centred on the axis, and the waterline and floor are heights there.
const char* const modelSpaceHelpers = R"GLSL(
float glassLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
// The vase's transform is rigid with a uniform scale, so its inverse is a scaled transpose.
vec3 glassModelPoint(vec3 cameraPoint) {
    mat4 m = posellaCameraFromWorld * posellaWorldFromLocal;
    mat3 r = mat3(m);
    return transpose(r) * (cameraPoint - m[3].xyz) / dot(r[0], r[0]);
}
vec3 glassModelVector(vec3 cameraVector) {
    mat3 r = mat3(posellaCameraFromWorld * posellaWorldFromLocal);
    return normalize(transpose(r) * cameraVector);
}
vec3 glassLit(vec4 premultiplied) {
    return premultiplied.a > 1e-4 ? premultiplied.rgb / premultiplied.a : premultiplied.rgb;
}
)GLSL";

std::string hook(const std::string& arguments, const std::string& body) {
    return "#pragma transparent\n#pragma arguments\n" + arguments + "#pragma declarations\n" +
           modelSpaceHelpers + "#pragma body\n" + body;
}

// Light passes through a glass wall along a path that lengthens at grazing angles; what survives
// is absorb^thickness. Over a transparent background the glass has to carry its own coverage.
const std::string transmissionTransparent = hook("vec3 absorb;\nvec3 body;\nvec2 gain;\n", R"GLSL(
float ndv = clamp(abs(dot(_surface.normal, _surface.view)), 0.0, 1.0);
float thickness = 0.30 / max(ndv, 0.065);
vec3 kept = pow(max(absorb, vec3(0.004)), vec3(thickness));
float a = clamp((1.0 - glassLuma(kept)) * gain.x, 0.0, 1.0);
_output.color = vec4(body * mix(vec3(1.0), kept, gain.y) * a, a);
)GLSL");

// Over an opaque background the layer multiplies what lies behind it; the inner floor, seen from
// above, is tinted like one wall.
const std::string transmissionOpaque = hook("vec3 absorb;\n", R"GLSL(
float ndv = clamp(abs(dot(_surface.normal, _surface.view)), 0.0, 1.0);
vec3 modelNormal = glassModelVector(_surface.normal);
float thickness = mix(0.28 / max(ndv, 0.068), 0.40, smoothstep(0.55, 0.90, abs(modelNormal.y)));
vec3 kept = pow(max(absorb, vec3(0.004)), vec3(thickness));
_output.color = vec4(kept, 1.0);
)GLSL");

// Shared by both surface variants: fresnel rim, and the damping where the glass is wet inside.
const char* const surfaceCommon = R"GLSL(
float f = pow(1.0 - clamp(abs(dot(_surface.normal, _surface.view)), 0.0, 1.0), 3.0);
f = f / (1.0 + 8.0 * fwidth(f));
vec3 modelPoint = glassModelPoint(_surface.position);
vec3 modelNormal = glassModelVector(_surface.normal);
float submerged = smoothstep(wet.x + 0.004, wet.x - 0.004, modelPoint.y);
vec2 across = length(modelPoint.xz) > 1e-5 ? normalize(modelPoint.xz) : vec2(0.0);
float outward = dot(modelNormal.xz, across);
float wetted = max(1.0 - smoothstep(-0.15, 0.15, outward), smoothstep(0.55, 0.90, modelNormal.y));
float damp = mix(1.0, wet.y, wet.z * submerged * wetted);
vec3 lit = glassLit(_output.color);
)GLSL";

// The opaque variant is drawn with additive blending, so alpha stays 1 and only colour adds.
// Head-on (f = 0) it contributes lit × 0.10 + rim × 0.01, scaled by damp.
const std::string surfaceOpaque =
    hook("vec3 rim;\nvec3 wet;\n", std::string(surfaceCommon) + R"GLSL(
vec3 c = (lit * (0.10 + 2.7 * f) + rim * (0.01 + 0.63 * f)) * damp;
_output.color = vec4(c, 1.0);
)GLSL");

// Coverage follows the colour's luminance times surf.x and is thinned to 1.5% head-on, so the wall
// is nearly clear face-on and visible at the rim. Colour is rescaled to luminance 1 at most before
// it is premultiplied.
const std::string surfaceTransparent =
    hook("vec3 rim;\nvec2 surf;\nvec3 wet;\n", std::string(surfaceCommon) + R"GLSL(
vec3 c = (lit * (0.14 + 2.0 * f) + rim * (0.02 + 0.70 * f)) * damp;
float a = clamp(glassLuma(c) * surf.x, 0.0, 1.0) * (0.015 + 0.985 * f);
float l = glassLuma(c);
if (l > 1.0) c /= l;
_output.color = vec4(c * a * surf.y, a);
)GLSL");

// The water body thickens towards the floor and at grazing angles.
const std::string waterBody = hook("vec3 depth;\n", R"GLSL(
float f = pow(1.0 - clamp(abs(dot(_surface.normal, _surface.view)), 0.0, 1.0), 2.0);
vec3 modelPoint = glassModelPoint(_surface.position);
float sink = clamp((depth.x - modelPoint.y) * depth.y, 0.0, 1.0);
float a = clamp(depth.z * (0.34 + 0.66 * f) + (0.20 + 0.34 * f) * sink, 0.0, 1.0);
_output.color = vec4(glassLit(_output.color) * (1.0 - 0.46 * sink) * a, a);
)GLSL");

// Two octaves of gradient noise tilt the water surface's normal.
const std::string waterRipple = R"GLSL(#pragma arguments
vec2 ripple;
#pragma declarations
vec2 rippleHash(vec2 c) {
    vec2 k = vec2(dot(c, vec2(127.1, 311.7)), dot(c, vec2(269.5, 183.3)));
    return -1.0 + 2.0 * fract(sin(k) * 43758.5453123);
}
// Gradient noise with a quintic fade and its analytic derivative.
vec3 rippleNoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    vec2 du = 30.0 * f * f * (f * (f - 2.0) + 1.0);
    vec2 ga = rippleHash(i), gb = rippleHash(i + vec2(1.0, 0.0));
    vec2 gc = rippleHash(i + vec2(0.0, 1.0)), gd = rippleHash(i + vec2(1.0, 1.0));
    float va = dot(ga, f), vb = dot(gb, f - vec2(1.0, 0.0));
    float vc = dot(gc, f - vec2(0.0, 1.0)), vd = dot(gd, f - vec2(1.0, 1.0));
    float value = va + u.x * (vb - va) + u.y * (vc - va) + u.x * u.y * (va - vb - vc + vd);
    vec2 slope = ga + u.x * (gb - ga) + u.y * (gc - ga) + u.x * u.y * (ga - gb - gc + gd) +
                 du * (vec2(vb - va, vc - va) + u.yx * (va - vb - vc + vd));
    return vec3(value, slope);
}
#pragma body
vec2 p = _geometry.position.xz * ripple.y;
mat2 turn = mat2(0.9359, -0.3522, 0.3522, 0.9359);
vec2 slope = rippleNoise(p).yz;
p = turn * p * 2.17;
slope += 0.45 * 2.17 * (transpose(turn) * rippleNoise(p).yz);
vec3 n = _geometry.normal;
// Only the flat part of the surface ripples; the meniscus clings to the wall.
float level = smoothstep(0.8, 0.98, n.y);
_geometry.normal = normalize(n - vec3(slope.x, 0.0, slope.y) * ripple.x * level);
)GLSL";

// A Schlick-style fresnel (0.02 face-on) sets the reflected coverage. `through` is 1 within 0.75 ×
// bore.z of the axis and 0 beyond 1.3 × bore.z, so the mirrored light is bore.y inside the stem
// bundle and bore.x outside it. `lip` rises where the normal tilts away from vertical, on the
// meniscus, adding wedge.x coverage tinted by tintc.
const std::string waterFilm = hook("vec3 film;\nvec3 tintc;\nvec3 bore;\nvec2 wedge;\n", R"GLSL(
float cosTheta = clamp(abs(dot(_surface.normal, _surface.view)), 0.0, 1.0);
float fresnel = 0.02 + 0.98 * pow(1.0 - cosTheta, 5.0);
float a = clamp(fresnel * film.x, 0.0, 1.0);
// The surface mirrors the stems inside the bundle and the lit wall outside it.
vec3 modelPoint = glassModelPoint(_surface.position);
float fromAxis = length(modelPoint.xz);
float through = 1.0 - smoothstep(0.75 * bore.z, 1.30 * bore.z, fromAxis);
vec3 seen = glassLit(_output.color) * film.y + vec3(mix(bore.x, bore.y, through));
vec3 modelNormal = glassModelVector(_surface.normal);
float lip = smoothstep(0.12, 0.72, 1.0 - abs(modelNormal.y));
float cover = clamp(a + wedge.x * lip, 0.0, 1.0);
vec3 color = seen * a + tintc * wedge.y * lip * wedge.x;
_output.color = vec4(color, cover);
)GLSL");

// Linear interpolation with t unclamped, so t outside 0…1 extrapolates.
glm::vec3 mixv(glm::vec3 a, glm::vec3 b, float t) {
    return a + (b - a) * t;
}

}  // namespace

glm::vec3 linearFromSRGB(glm::vec3 c) {
    auto channel = [](float v) {
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

GlassLook glassLook(VaseStyle style, GlassTint tint, bool transparentBackground, float boreRadius) {
    const VaseProfile& profile = VaseProfile::forStyle(style);
    const TintColors colors = tintColors(tint);
    const float k = tintStrength(tint);
    const glm::vec3 lightLinear = linearFromSRGB(colors.light);
    const glm::vec3 deepLinear = linearFromSRGB(colors.deep);
    const glm::vec3 waterLinear = linearFromSRGB(waterAbsorption(tint));
    // 0.58 of the profile height is the same fraction refractionHook uses, so the wet band on the
    // glass lines up with the break in the stems' image.
    const float waterline = 0.58f * profile.height();
    const float floorY = profile.floorY();
    // Stronger tints absorb more per wall: the absorption colour moves from white to the deep
    // colour by the tint strength.
    const glm::vec3 absorb = mixv(glm::vec3(1), deepLinear, std::clamp(k * 1.25f, 0.0f, 1.0f));
    // The rim highlight colour is the tint's light colour at 90%.
    const glm::vec3 rim = lightLinear * 0.9f;
    // Packs the waterline height, the damping factor and its strength for surfaceCommon: damp =
    // mix(1, 0.62, submerged × wetted), so an inward-facing point under water keeps 62% of its
    // colour.
    const glm::vec3 wet(waterline, 0.62f, 1.0f);
    GlassLook look;

    auto transmission = std::make_shared<Material>();
    transmission->name = "glass.transmission";
    transmission->lightingModel = LightingModel::constant;
    transmission->diffuse.setColor(glm::vec3(1));
    transmission->doubleSided = true;
    // None of the four layers writes depth, so the overlapping glass and water layers never
    // depth-reject one another.
    transmission->writesToDepthBuffer = false;
    if (transparentBackground) {
        transmission->shaderHooks.fragment = transmissionTransparent;
        transmission->setArgument("absorb", absorb);
        transmission->setArgument("body", linearFromSRGB(lightMix(tint)) * 0.55f);
        // gain.x scales coverage from absorption: a kept luminance of 0.8 gives a = 0.2 × 1.5 =
        // 0.3. With gain.y = 1 the body colour is fully tinted by what survives.
        transmission->setArgument("gain", glm::vec2(1.5f, 1.0f));
    } else {
        transmission->shaderHooks.fragment = transmissionOpaque;
        transmission->setArgument("absorb", absorb);
        // Multiplying by `kept` darkens and tints the background. A white absorption colour leaves
        // the background unchanged.
        transmission->blendMode = BlendMode::multiply;
    }
    look.transmission = transmission;

    auto surface = std::make_shared<Material>();
    surface->name = "glass.surface";
    surface->lightingModel = LightingModel::blinn;
    surface->diffuse.setColor(colors.light * 0.08f);
    surface->specular.setColor(glm::vec3(1));
    surface->shininess = 130;
    // Level 0.5 is the same cache key the scene's lighting environment uses, so both share one
    // rendered image.
    surface->reflective.setImage(studioEnvironmentImage(0.5f));
    surface->reflective.intensity = 0.85f;
    surface->fresnelExponent = 1.6f;
    surface->doubleSided = true;
    surface->writesToDepthBuffer = false;
    surface->setArgument("rim", rim);
    surface->setArgument("wet", wet);
    if (transparentBackground) {
        surface->shaderHooks.fragment = surfaceTransparent;
        surface->setArgument("surf", glm::vec2(2.4f, 1.0f));
    } else {
        surface->shaderHooks.fragment = surfaceOpaque;
        // Additive blending, so the reflection and rim only brighten what is behind the glass.
        surface->blendMode = BlendMode::add;
    }
    look.surface = surface;

    auto water = std::make_shared<Material>();
    water->name = "glass.water";
    water->lightingModel = LightingModel::blinn;
    water->diffuse.setColor(waterAbsorption(tint));
    water->specular.setColor(glm::vec3(0.5f));
    water->shininess = 28;
    water->fresnelExponent = 2.6f;
    water->doubleSided = false;
    water->writesToDepthBuffer = false;
    water->shaderHooks.fragment = waterBody;
    // The span is floored at 0.01 so 1 / span stays finite if the floor nears the waterline.
    // `sink` then runs from 0 at the waterline to 1 at the floor.
    const float depthSpan = std::max(waterline - floorY, 0.01f);
    // depth.z is the base opacity of the water: 0.08 untinted, rising by 0.25 per unit of tint
    // strength.
    water->setArgument("depth", glm::vec3(waterline, 1.0f / depthSpan, 0.08f + 0.25f * k));
    look.water = water;

    auto waterSurface = std::make_shared<Material>();
    waterSurface->name = "glass.waterSurface";
    waterSurface->lightingModel = LightingModel::blinn;
    waterSurface->diffuse.setColor(waterAbsorption(tint));
    waterSurface->specular.setColor(glm::vec3(1));
    waterSurface->shininess = 90;
    waterSurface->fresnelExponent = 2.4f;
    waterSurface->doubleSided = true;
    waterSurface->writesToDepthBuffer = false;
    waterSurface->shaderHooks.geometry = waterRipple;
    waterSurface->shaderHooks.fragment = waterFilm;
    // x sets how far the ripple slope tilts the normal, and y sets how many noise cells fall per
    // unit of model-space x and z.
    waterSurface->setArgument("ripple", glm::vec2(0.05f, 260.0f));
    waterSurface->setArgument("film", glm::vec3(0.85f, 0.35f, 0.0f));
    waterSurface->setArgument("tintc", waterLinear);
    // The bore radius is floored at 0.004 so the 0.75× and 1.3× smoothstep edges of `through` stay
    // apart.
    waterSurface->setArgument("bore", glm::vec3(0.30f, 0.03f, std::max(boreRadius, 0.004f)));
    // wedge.x is the meniscus coverage, which grows with tint strength. wedge.y scales its tint
    // colour.
    waterSurface->setArgument("wedge", glm::vec2(0.30f + 0.3f * k, 0.55f));
    look.waterSurface = waterSurface;
    return look;
}

namespace {

// A double-sided physically based shell whose diffuse and roughness come from textures generated
// for the given variation. Both textures repeat, so the shell's texture coordinates may run past
// 0…1.
std::shared_ptr<Material> shellMaterial(const char* name, glm::vec3 color,
                                        const SurfaceVariation& variation) {
    auto material = std::make_shared<Material>();
    material->name = name;
    material->lightingModel = LightingModel::physicallyBased;
    material->diffuse.setImage(variationTexture(color, variation));
    material->diffuse.wrapS = material->diffuse.wrapT = TextureWrap::repeat;
    material->roughness.setImage(roughnessTexture(variation));
    material->roughness.wrapS = material->roughness.wrapT = TextureWrap::repeat;
    material->metalness.setNumber(0);
    material->doubleSided = true;
    return material;
}

}  // namespace

std::shared_ptr<Material> ceramicMaterial(GlassTint tint) {
    auto m = shellMaterial("vase.ceramic", ceramicColor(tint), {0.055f, 0.17f, 0.42f, 0x5EA1u});
    // A glaze: a clear coat over the coloured body.
    m->clearCoat.setNumber(0.6f);
    // The low coat roughness keeps a sharp glaze highlight over the textured body.
    m->clearCoatRoughness.setNumber(0.12f);
    return m;
}

std::shared_ptr<Material> stoneMaterial(GlassTint tint) {
    return shellMaterial("vase.stone", stoneColor(tint), {0.115f, 0.48f, 0.9f, 0x570Eu});
}

std::shared_ptr<Material> retintSubmergedStem(const Material& material, VaseStyle style,
                                              GlassTint tint) {
    // The copy keeps the source's other settings, and only the diffuse colour is replaced below.
    auto stem = std::make_shared<Material>(material);
    (void)style;
    // The stored "stemColor" argument holds the untinted colour set by submergedStemMaterial, so
    // retinting starts from it instead of tinting an already tinted diffuse again. If present, it
    // must hold a vec3, or std::get throws. Without it, the current diffuse colour is used.
    const glm::vec3 base = material.shaderArguments.count("stemColor")
                               ? std::get<glm::vec3>(material.shaderArguments.at("stemColor"))
                               : glm::vec3(material.diffuse.color());
    stem->diffuse.setColor(submergedStemColor(base, tint));
    return stem;
}

}  // namespace posella
