/*
 * Produces the studio's lighting and staging. An analytic sky (a vertical grey gradient plus five
 * coloured lobes) is rendered into a gamma-encoded equirectangular image cached per level, and
 * once into six cube faces. The same file builds the light rig and camera settings, and a
 * contact-shadow disc whose alpha image is regenerated from node attributes whenever it is
 * resized. buildStudioScene assembles the table, the background or fog, the contact shadow and the
 * lights, picking the desktop or studio variant of each from one flag.
 */
#include "studio/studio_environment.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <glm/geometric.hpp>

#include "studio/glass_materials.h"

namespace posella {

// Each lobe's direction is normalised, and a higher sharpness gives a narrower lobe. L only warms
// the second lobe: at L = 0.5 its colour is (1, 0.87, 0.72). The last two lobes, with sharpness
// 2.4 and 3, act as broad fills.
StudioEnvironment::StudioEnvironment(float L) {
    auto blob = [](glm::vec3 d, float sharpness, glm::vec3 color, float strength) {
        return Blob{glm::normalize(d), sharpness, color, strength};
    };
    blobs_ = {
        blob({0.35f, 1.0f, 0.42f}, 20, {1.0f, 0.985f, 0.96f}, 3.4f),
        blob({-0.85f, 0.42f, 0.6f}, 34, {1.0f, 0.9f - 0.06f * L, 0.78f - 0.12f * L}, 2.6f),
        blob({0.45f, 0.3f, -0.95f}, 44, {0.74f, 0.83f, 1.0f}, 2.0f),
        blob({0.25f, 0.12f, 1.0f}, 2.4f, {0.88f, 0.9f, 0.95f}, 0.48f),
        blob({0.0f, -1.0f, 0.25f}, 3.0f, {0.92f, 0.87f, 0.8f}, 0.42f),
    };
}

// v is 0 straight up, 0.5 at the horizon and 1 straight down. The smoothstep blends from the light
// grey for v ≤ 0.15 to the dark grey for v ≥ 0.85, giving the midpoint at the horizon. Each lobe
// then adds colour × strength × cos^sharpness, and nothing for directions facing away from it.
glm::vec3 StudioEnvironment::radiance(glm::vec3 d) const {
    const float v = 0.5f - std::asin(std::clamp(d.y, -1.0f, 1.0f)) / float(std::numbers::pi);
    float s = std::clamp((0.85f - v) / 0.7f, 0.0f, 1.0f);
    s = s * s * (3 - 2 * s);
    const glm::vec3 dark(0.2f, 0.19f, 0.185f), light(0.52f, 0.53f, 0.56f);
    glm::vec3 r = dark + (light - dark) * s;
    for (const Blob& b : blobs_) {
        const float facing = std::max(glm::dot(d, b.direction), 0.0f);
        r += b.color * b.strength * std::pow(facing, b.sharpness);
    }
    return r;
}

// Maps pixel centres to unit directions, with the top row near +y and the bottom near −y. The
// centre column faces −z, and the left and right edges both wrap round to +z.
glm::vec3 equirectangularDirection(int x, int y, int width, int height) {
    const double u = (x + 0.5) / width, v = (y + 0.5) / height;
    const double phi = 2 * std::numbers::pi * (u - 0.5), theta = std::numbers::pi * v;
    return {float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)),
            float(-std::sin(theta) * std::cos(phi))};
}

namespace {

// Clamps, gamma-encodes with 1/2.2 and truncates. For example, 0.5 becomes 0.7297 × 255 → 186, and
// only 1.0 reaches 255.
uint8_t encode(float x) {
    return uint8_t(std::pow(std::clamp(x, 0.0f, 1.0f), 1 / 2.2f) * 255.0f);
}

// One opaque RGBA8 pixel of radiance, gamma-encoded and truncated.
void storeRadiance(uint8_t* pixel, glm::vec3 r) {
    pixel[0] = encode(r.r);
    pixel[1] = encode(r.g);
    pixel[2] = encode(r.b);
    pixel[3] = 255;
}

// Rows are independent, so they are shared out over the cores: every headless render waits for
// this image before it can light anything.
QImage renderEquirectangular(const StudioEnvironment& env, int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    // Taken once here: the image must not be touched (detached) from the helper threads.
    uint8_t* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Thread `first` fills rows first, first + step, and so on, so rows interleave across threads
    // and no two threads write the same row.
    auto rows = [&](int first, int step) {
        for (int y = first; y < height; y += step) {
            uint8_t* row = bits + y * stride;
            for (int x = 0; x < width; ++x)
                storeRadiance(row + 4 * x,
                              env.radiance(equirectangularDirection(x, y, width, height)));
        }
    };
    // hardware_concurrency may report 0, so the count is clamped to 1…4. The calling thread takes
    // row set 0 and joins every helper before the image is returned.
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) helpers.emplace_back(rows, i, threads);
    rows(0, threads);
    for (std::thread& t : helpers) t.join();
    return image;
}

}  // namespace

// Truncates to hundredths: 0.5 gives 50, and 0.555 gives 55, which is then rendered at level 0.55.
int environmentCacheKey(float level) {
    return int(100 * level);
}

// The lock is held across rendering, so concurrent first requests for any level wait instead of
// rendering twice. The returned QImage is an implicitly shared copy of the cached one.
QImage studioEnvironmentImage(float level) {
    static std::mutex mutex;
    static std::map<int, QImage> cache;
    const int key = environmentCacheKey(level);
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it == cache.end())
        it =
            cache.emplace(key, renderEquirectangular(StudioEnvironment(float(key) / 100), 768, 384))
                .first;
    return it->second;
}

const std::array<QImage, 6>& studioEnvironmentCube() {
    // Built once on first use by a function-local static, at level 0.5 and on a single thread.
    static const std::array<QImage, 6> faces = [] {
        const StudioEnvironment env(0.5f);
        std::array<QImage, 6> out;
        const int size = 192;
        for (int face = 0; face < 6; ++face) {
            QImage image(size, size, QImage::Format_RGBA8888);
            for (int y = 0; y < size; ++y) {
                uint8_t* row = image.scanLine(y);
                for (int x = 0; x < size; ++x) {
                    // Pixel centres in −1…1, following the usual cube-map face orientation.
                    const float a = 2 * (x + 0.5f) / size - 1, b = 2 * (y + 0.5f) / size - 1;
                    glm::vec3 d;
                    switch (face) {
                        // Faces run +x, −x, +y, −y, +z, −z.
                        case 0:
                            d = {1, -b, -a};
                            break;
                        case 1:
                            d = {-1, -b, a};
                            break;
                        case 2:
                            d = {a, 1, b};
                            break;
                        case 3:
                            d = {a, -1, -b};
                            break;
                        case 4:
                            d = {a, -b, 1};
                            break;
                        default:
                            d = {-a, -b, -1};
                            break;
                    }
                    storeRadiance(row + 4 * x, env.radiance(glm::normalize(d)));
                }
            }
            out[size_t(face)] = image;
        }
        return out;
    }();
    return faces;
}

// The table's sRGB colour, about (0.435, 0.404, 0.361).
glm::vec3 tableColor() {
    return glm::vec3(111, 103, 92) / 255.0f;
}

// Builds a key, a fill and a rim light. The shadow-casting key is directional, and its
// orthographic scale and near/far planes bound the region its 2048² shadow map covers.
std::unique_ptr<Node> buildLightRig(bool studioPresentation) {
    auto rig = std::make_unique<Node>("lights");

    auto key = std::make_shared<Light>();
    key->type = LightType::directional;
    key->intensity = 540;
    key->color = {0.965f, 0.92f, 1.0f};
    key->castsShadow = true;
    key->shadowMode = ShadowMode::deferred;
    key->shadowSampleCount = 48;
    key->shadowRadius = 9;
    key->shadowColor = {0, 0, 0, 0.8f};
    key->shadowMapSize = 2048;
    key->orthographicScale = 0.75f;
    key->zNear = 0.05f;
    key->zFar = 6;
    // The studio presentation switches the key to forward shadows with fewer, tighter samples and
    // a darker shadow colour.
    if (studioPresentation) {
        key->shadowMode = ShadowMode::forward;
        key->shadowSampleCount = 32;
        key->shadowRadius = 8;
        key->shadowColor.a = 0.92f;
    }
    Node& keyNode = rig->addChild("key");
    keyNode.light = key;
    keyNode.setPosition({-1.05f, 1.55f, 0.8f});
    // Aimed at the middle of the arrangement so its shadow map is centred on it.
    keyNode.lookAt({0, 0.2f, 0});

    auto fill = std::make_shared<Light>();
    fill->type = LightType::omni;
    fill->intensity = 34;
    fill->color = {0.86f, 0.9f, 1.0f};
    fill->attenuationStartDistance = 0;
    fill->attenuationEndDistance = 6;
    Node& fillNode = rig->addChild("fill");
    fillNode.light = fill;
    fillNode.setPosition({1.35f, 0.85f, 1.05f});

    auto rim = std::make_shared<Light>();
    rim->type = LightType::spot;
    rim->intensity = 105;
    rim->color = {0.93f, 0.85f, 1.0f};
    rim->spotInnerAngle = 14;
    rim->spotOuterAngle = 60;
    Node& rimNode = rig->addChild("rim");
    rimNode.light = rim;
    rimNode.setPosition({0.95f, 1.45f, -1.5f});
    rimNode.lookAt({0, 0.42f, 0});
    return rig;
}

// Depth of field, at f/22, applies only outside the desktop presentation.
void applyCameraLook(Camera& camera, bool desktopPresentation) {
    camera.wantsHDR = true;
    camera.exposureOffset = 0.05f;
    camera.bloomIntensity = 0.06f;
    camera.bloomThreshold = 1.1f;
    camera.bloomBlurRadius = 14;
    camera.contrast = 0.34f;
    camera.saturation = 1.14f;
    camera.apertureBladeCount = 6;
    camera.vignettingIntensity = 0.42f;
    camera.wantsDepthOfField = !desktopPresentation;
    if (!desktopPresentation) camera.fStop = 22;
    camera.screenSpaceReflectionsEnabled = false;
    camera.screenSpaceReflectionMaximumDistance = 0.34f;
}

// Produces an alpha-only black disc. Example: core 0.3 and height 0.6 give reach 0.74, so the
// penumbra spans 0.74 × 0.7 = 0.518 of the radius. At r = 0.559, t = 0.5 and a = peak × 0.25,
// which in the studio is 0.195 → 50.
QImage contactShadowImage(float core, float height, bool studio) {
    const int size = 256;
    QImage image(size, size, QImage::Format_RGBA8888);
    core = std::clamp(core, 0.02f, 0.95f);
    height = std::clamp(height, 0.0f, 1.0f);
    // A dense core under the foot, then a long soft penumbra whose reach grows with the vase's
    // height; the studio variant is a little darker, as the key light is lower there.
    const float peak = studio ? 0.78f : 0.66f;
    const float reach = 0.35f + 0.65f * height;
    for (int y = 0; y < size; ++y) {
        uint8_t* row = image.scanLine(y);
        for (int x = 0; x < size; ++x) {
            const float u = 2 * (x + 0.5f) / size - 1, v = 2 * (y + 0.5f) / size - 1;
            const float r = std::sqrt(u * u + v * v);
            float a;
            if (r <= core) {
                a = peak;
            } else {
                const float t =
                    std::clamp((r - core) / std::max(reach * (1 - core), 1e-3f), 0.0f, 1.0f);
                const float soft = 1 - t * t * (3 - 2 * t);
                a = peak * soft * soft;
            }
            // The corners beyond the inscribed circle are forced fully clear whatever the core and
            // reach.
            if (r >= 1) a = 0;
            const uint8_t c = uint8_t(std::lround(a * 255));
            row[4 * x + 0] = row[4 * x + 1] = row[4 * x + 2] = 0;
            row[4 * x + 3] = c;
        }
    }
    return image;
}

namespace {

// Reads the three attributes, with defaults matching those buildContactShadow sets, and rebuilds
// the material from them. The attributes must therefore be set before this is called.
void refreshContactShadow(Node& node) {
    const float core = float(node.number("contactShadowCore").value_or(0.3));
    const float height = float(node.number("contactShadowHeight").value_or(0.6));
    const bool studio = node.flag("contactShadowStudio").value_or(false);
    // A node without geometry keeps its attributes but gets no material.
    if (!node.geometry) return;
    auto material = std::make_shared<Material>();
    material->name = "contactShadow";
    material->lightingModel = LightingModel::constant;
    material->diffuse.setColor(glm::vec3(0));
    material->transparent.setImage(contactShadowImage(core, height, studio));
    material->transparency = 1;
    material->transparencyMode = TransparencyMode::aOne;
    material->writesToDepthBuffer = false;
    material->doubleSided = true;
    // Each refresh replaces the material list with a new material instead of editing the old one.
    node.geometry->materials = {material};
}

}  // namespace

// The initial 0.3 scale and default attributes serve until sizeContactShadow is called.
std::unique_ptr<Node> buildContactShadow(bool studioPresentation) {
    auto node = std::make_unique<Node>("contactShadow");
    node->geometry = Geometry::makePlane(1, 1);
    // The plane faces +z; lay it on the table facing up, just above it.
    node->setEulerAngles({-float(std::numbers::pi) / 2, 0, 0});
    node->setPosition({0, 0.0012f, 0});
    node->setCastsShadow(false);
    node->setAttribute("contactShadowCore", 0.3);
    node->setAttribute("contactShadowHeight", 0.6);
    node->setAttribute("contactShadowStudio", studioPresentation);
    node->setRenderingOrder(5);
    node->setScale(0.3f);
    refreshContactShadow(*node);
    return node;
}

// The image's −1…1 extent maps to ±halfWidth, so the core is the foot's fraction of it. Example:
// radius 0.1, foot 0.06 and height 0.3 give halfWidth 0.265, core 0.226 and height parameter 0.3 /
// 0.55 ≈ 0.545.
void sizeContactShadow(Node& node, float vaseRadius, float footRadius, float vaseHeight) {
    // The disc reaches well past the widest radius, further for a taller vase; the dense core
    // covers the foot.
    const float halfWidth = vaseRadius * 1.6f + vaseHeight * 0.35f;
    node.setScale(glm::vec3(2 * halfWidth, 2 * halfWidth, 1));
    node.setAttribute("contactShadowCore", double(std::clamp(footRadius / halfWidth, 0.05f, 0.9f)));
    node.setAttribute(
        "contactShadowHeight",
        double(std::clamp(vaseHeight / (vaseHeight + vaseRadius * 2.5f), 0.0f, 1.0f)));
    refreshContactShadow(node);
}

// Assembles the scene for one presentation. The desktop variant hides the table and uses a
// transparent background, while the studio variant uses an opaque backdrop with matching fog.
std::unique_ptr<Scene> buildStudioScene(bool desktopPresentation) {
    auto scene = std::make_unique<Scene>();
    scene->lightingEnvironment.image = studioEnvironmentImage(0.5f);
    scene->lightingEnvironment.intensity = 1;
    Node& root = scene->rootNode();
    // The table exists in both presentations so that it can be named; the desktop's transparent
    // ground hides it.
    auto table = std::make_unique<Node>("table");
    FloorReflection reflection{0.035f, 0.02f, 0.16f};
    table->geometry = Geometry::makeFloor(reflection);
    auto tableMaterial = std::make_shared<Material>();
    tableMaterial->name = "table";
    tableMaterial->lightingModel = LightingModel::physicallyBased;
    tableMaterial->diffuse.setColor(tableColor());
    tableMaterial->roughness.setNumber(0.62f);
    tableMaterial->metalness.setNumber(0);
    table->geometry->materials = {tableMaterial};
    table->setCastsShadow(false);
    table->setHidden(desktopPresentation);
    root.addChild(std::move(table));

    if (desktopPresentation) {
        scene->background.contents = Background::Transparent{};
    } else {
        // The studio's backdrop is the table colour lifted towards the environment's grey, so
        // the fogged table melts into it at the horizon.
        const glm::vec3 backdrop = tableColor() * 0.55f + glm::vec3(0.52f, 0.53f, 0.56f) * 0.45f;
        // The grey (0.52, 0.53, 0.56) is the upper colour of the environment's gradient, and the
        // mix works out to about (0.47, 0.46, 0.45).
        scene->background.contents = glm::vec4(backdrop, 1);
        scene->fog.startDistance = studioFogStart;
        scene->fog.endDistance = studioFogEnd;
        scene->fog.densityExponent = studioFogExponent;
        scene->fog.color = glm::vec4(backdrop, 1);
    }
    // The contact shadow and the light rig take the studio flag, which is the inverse of the
    // desktop flag.
    root.addChild(buildContactShadow(!desktopPresentation));
    root.addChild(buildLightRig(!desktopPresentation));
    return scene;
}

}  // namespace posella
