/*
 * Builds shared scene materials for flower heads: petals, matte parts and leaves, each carrying
 * GLSL hook text for the fragment or surface stage. petalMaterial, matteMaterial and leafMaterial
 * each keep their own mutex-guarded map from a four-float key to a shared Material, so repeated
 * calls with equal inputs return the same object. studioHeadMaterials bundles the three as
 * functions taking a Color. The hook strings are function-local statics built on first use.
 */
#include "studio/flower_materials.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "recipe/color.h"
#include "studio/glass_materials.h"
#include "studio/surface_textures.h"

namespace posella {

// toneRoll leaves values up to 0.55 alone and keeps larger ones below 1: x = 1.55 gives o = 1 and
// 0.55 + 0.45 / 1.45 ≈ 0.86. The colour is divided by alpha, scaled by 0.7, and multiplied by
// alpha again at the end. Chroma under 0.10 takes the per-channel roll, chroma over 0.25 the peak
// roll, with a smooth blend between.
const std::string& toneShoulderHook() {
    // Highlights roll off into a shoulder instead of clipping: saturated colours are compressed
    // by their peak so they keep their hue, near-whites per channel so they stay white.
    static const std::string text = R"GLSL(#pragma declarations
float toneRoll(float x) {
    const float k = 0.55;
    float o = x - k;
    return o > 0.0 ? k + (1.0 - k) * o / (o + 1.0 - k) : x;
}
#pragma body
{
    vec3 c = _output.color.a > 1e-4 ? _output.color.rgb / _output.color.a : _output.color.rgb;
    vec3 hdr = c * 0.7;
    float peak = max(hdr.r, max(hdr.g, hdr.b));
    if (peak > 0.55) {
        vec3 perChannel = vec3(toneRoll(hdr.r), toneRoll(hdr.g), toneRoll(hdr.b));
        vec3 byPeak = hdr * (toneRoll(peak) / peak);
        float chroma = (peak - min(hdr.r, min(hdr.g, hdr.b))) / peak;
        hdr = mix(perChannel, byPeak, smoothstep(0.10, 0.25, chroma));
    }
    _output.color.rgb = hdr * _output.color.a;
}
)GLSL";
    return text;
}

// The sss argument holds the linear weight in y, the curved weight in x and the exponent in z.
// With petalMaterial's (0.10, 0.045, 2.2), a channel at 0 gains 0.145 × tint and a channel at 1
// gains nothing.
const std::string& petalSubsurfaceHook() {
    // Light scattered inside a thin petal lifts the darker parts towards the tint.
    static const std::string text = R"GLSL(#pragma arguments
vec3 sss;
vec3 sssTint;
#pragma body
{
    vec3 c = _output.color.a > 1e-4 ? _output.color.rgb / _output.color.a : _output.color.rgb;
    vec3 shade = 1.0 - clamp(c, 0.0, 1.0);
    c += (sss.y * shade + sss.x * pow(shade, vec3(sss.z))) * sssTint;
    _output.color.rgb = c * _output.color.a;
}
)GLSL";
    return text;
}

// Reads the sssTint argument that petalSubsurfaceHook declares, so petalMaterial joins it after
// that hook. The rim sheen grows with grazing^3.2 and the surface luminance. The margin term
// brightens texture sides where |2u − 1| exceeds 0.44 and the tip where v exceeds 0.78, weighted
// by the squared headroom so bright channels gain little.
const std::string& petalSheenHook() {
    static const std::string text = R"GLSL(#pragma body
{
    vec3 c = _output.color.a > 1e-4 ? _output.color.rgb / _output.color.a : _output.color.rgb;
    float lum = dot(c, vec3(0.2126, 0.7152, 0.0722));
    float grazing = 1.0 - clamp(dot(_surface.normal, _surface.view), 0.0, 1.0);
    c += mix(vec3(1.0), sssTint, 0.5) * 0.3 * pow(grazing, 3.2) * lum;
    vec2 uv = _surface.texcoord;
    float margin = max(smoothstep(0.44, 0.98, abs(2.0 * uv.x - 1.0)), smoothstep(0.78, 1.00, uv.y));
    vec3 room = 1.0 - clamp(c, 0.0, 1.0);
    c += sssTint * 0.09 * margin * room * room;
    _output.color.rgb = c * _output.color.a;
}
)GLSL";
    return text;
}

// The diffuse factor runs from 1 face-on down to 0.14 exactly edge-on.
const std::string& grazingDarkeningHook() {
    // Leaves seen edge-on show their darker, thinner side.
    static const std::string text = R"GLSL(#pragma body
_surface.diffuse.rgb *= mix(0.14, 1.0, pow(clamp(dot(_surface.normal, _surface.view), 0.0, 1.0), 1.8));
)GLSL";
    return text;
}

glm::vec3 petalAlbedoCap(glm::vec3 srgb) {
    const Color c{srgb.r, srgb.g, srgb.b, 1};
    const double hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    const double saturation = hi > 0 ? (hi - lo) / hi : 0;
    const double brightness = hi;
    // The knee runs from 0.78 for fully saturated colours to 0.90 for greys, and brightness above
    // it is compressed towards knee + h. White gives knee 0.90, h 0.06 and capped = 0.90 + 0.006 /
    // 0.16 = 0.9375. A fully saturated colour has h = 0 and is capped at the knee itself.
    const double knee = 0.78 + 0.12 * (1 - saturation);
    if (brightness <= knee) return srgb;
    const double h = 0.06 * (1 - saturation);
    const double capped = h > 0 ? knee + h * (brightness - knee) / (h + brightness - knee) : knee;
    const Color out = adjust(c, 0, 1, capped / brightness);
    return {float(out.r), float(out.g), float(out.b)};
}

namespace {

using Key = std::tuple<float, float, float, float>;

template <typename Make>
std::shared_ptr<Material> cachedMaterial(std::map<Key, std::shared_ptr<Material>>& cache,
                                         std::mutex& mutex, const Key& key, Make make) {
    // make runs while the lock is held, so concurrent callers with the same key build only one
    // material.
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // Keyed by continuous colours: materials no scene holds any more are let go once there are
    // more than a few, or every arrangement ever built would stay in memory.
    if (cache.size() > 32)
        std::erase_if(cache, [](const auto& entry) { return entry.second.use_count() == 1; });
    // Pruning happens only on a miss, and only drops entries the cache alone still holds
    // (use_count 1), so materials in use stay shared.
    return cache.emplace(key, make()).first->second;
}

std::string joinHooks(std::initializer_list<const std::string*> hooks) {
    std::string text;
    for (const std::string* h : hooks) text += *h + "\n";
    return text;
}

}  // namespace

std::shared_ptr<Material> petalMaterial(glm::vec3 srgb) {
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<Material>> cache;
    // The key uses the raw colour while the textures use the capped one; the fourth slot is always
    // 0 here.
    return cachedMaterial(cache, mutex, {srgb.r, srgb.g, srgb.b, 0}, [&] {
        const glm::vec3 capped = petalAlbedoCap(srgb);
        auto m = std::make_shared<Material>();
        m->name = "petal";
        m->lightingModel = LightingModel::physicallyBased;
        m->diffuse.setImage(petalTexture(capped));
        m->diffuse.wrapS = m->diffuse.wrapT = TextureWrap::repeat;
        // One companion image serves as the roughness map.
        const QImage companion = petalCompanionTexture(capped);
        m->roughness.setImage(companion);
        m->roughness.wrapS = m->roughness.wrapT = TextureWrap::repeat;
        m->metalness.setNumber(0);
        m->doubleSided = true;
        m->locksAmbientWithDiffuse = true;
        m->shaderHooks.fragment =
            joinHooks({&petalSubsurfaceHook(), &petalSheenHook(), &toneShoulderHook()});
        // The subsurface tint is the petal's own colour, warmed and deepened.
        const Color warm = adjust(Color{capped.r, capped.g, capped.b, 1}, -0.012, 1.15, 1.0);
        // These are the weights read by the subsurface hook, as worked through above.
        m->setArgument("sss", glm::vec3(0.10f, 0.045f, 2.2f));
        m->setArgument("sssTint", linearFromSRGB({float(warm.r), float(warm.g), float(warm.b)}));
        return m;
    });
}

std::shared_ptr<Material> matteMaterial(glm::vec3 srgb, float roughness) {
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<Material>> cache;
    // The fourth key slot carries the roughness, so one colour at two roughnesses makes two
    // materials.
    return cachedMaterial(cache, mutex, {srgb.r, srgb.g, srgb.b, roughness}, [&] {
        auto m = std::make_shared<Material>();
        m->name = "matte";
        m->lightingModel = LightingModel::physicallyBased;
        m->diffuse.setColor(srgb);
        m->roughness.setNumber(roughness);
        m->metalness.setNumber(0);
        m->shaderHooks.fragment = toneShoulderHook();
        return m;
    });
}

std::shared_ptr<Material> leafMaterial(glm::vec3 srgb, bool secondTextureSet) {
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<Material>> cache;
    // The fourth key slot is 1 or 0 for the texture set, so both sets of one colour are cached
    // apart.
    return cachedMaterial(cache, mutex, {srgb.r, srgb.g, srgb.b, secondTextureSet ? 1.f : 0.f},
                          [&] {
                              auto m = std::make_shared<Material>();
                              m->name = secondTextureSet ? "leaf.stem" : "leaf";
                              m->lightingModel = LightingModel::physicallyBased;
                              m->diffuse.setImage(leafTexture(srgb, secondTextureSet));
                              m->diffuse.wrapS = m->diffuse.wrapT = TextureWrap::repeat;
                              m->roughness.setNumber(0.55f);
                              m->metalness.setNumber(0);
                              m->doubleSided = true;
                              m->shaderHooks.surface = grazingDarkeningHook();
                              m->shaderHooks.fragment = toneShoulderHook();
                              return m;
                          });
}

// Built once; each function narrows the Color channels to float and ignores alpha, and the leaf
// function always uses the first texture set.
const HeadMaterials& studioHeadMaterials() {
    static const HeadMaterials materials{
        [](const Color& c) {
            return petalMaterial({float(c.r), float(c.g), float(c.b)});
        },
        [](const Color& c, float roughness) {
            return matteMaterial({float(c.r), float(c.g), float(c.b)}, roughness);
        },
        [](const Color& c) {
            return leafMaterial({float(c.r), float(c.g), float(c.b)}, false);
        },
    };
    return materials;
}

}  // namespace posella
