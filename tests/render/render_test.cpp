// Headless renders through EGL (no display server), checked on properties that break when the
// renderer is wrong: where light, shadow, fog and blur land, and how layers combine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

#include "render/headless_renderer.h"
#include "render/image_tools.h"
#include "render/studio_rig.h"

namespace posella {
namespace {

using test::makeBox;
using test::makeSphere;
using test::StudioRig;

HeadlessRenderer& renderer() {
    static std::optional<HeadlessRenderer> shared = [] {
        std::string failure;
        auto made = makeHeadless(&failure);
        if (!made) ADD_FAILURE() << "no headless GL 3.3 core context: " << failure;
        return made;
    }();
    if (!shared) std::abort();
    return *shared;
}

struct Rgba {
    float r, g, b, a;
    float luminance() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
};

Rgba pixel(const QImage& image, int x, int y) {
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
}

// Mean over a square of side 2·radius + 1.
Rgba mean(const QImage& image, glm::vec2 at, int radius = 1) {
    Rgba sum{0, 0, 0, 0};
    int n = 0;
    for (int y = int(at.y) - radius; y <= int(at.y) + radius; ++y)
        for (int x = int(at.x) - radius; x <= int(at.x) + radius; ++x) {
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
            const Rgba p = pixel(image, x, y);
            sum = {sum.r + p.r, sum.g + p.g, sum.b + p.b, sum.a + p.a};
            ++n;
        }
    return {sum.r / float(n), sum.g / float(n), sum.b / float(n), sum.a / float(n)};
}

// The largest difference of any channel; images of different sizes differ by 255.
int maxDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return 255;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            worst = std::max(worst, std::abs(a.constScanLine(y)[x] - b.constScanLine(y)[x]));
    return worst;
}

// Where a world point lands in an image of the given size (x right, y down), as the renderer
// projects it.
glm::vec2 project(const Node& cameraNode, glm::vec3 world, int width, int height) {
    glm::mat4 worldFromCamera = glm::mat4_cast(cameraNode.worldOrientation());
    worldFromCamera[3] = glm::vec4(cameraNode.worldPosition(), 1);
    const glm::vec4 clip = cameraNode.camera->clipFromCamera(float(width) / float(height)) *
                           glm::inverse(worldFromCamera) * glm::vec4(world, 1);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {(ndc.x * 0.5f + 0.5f) * float(width), (0.5f - ndc.y * 0.5f) * float(height)};
}

std::shared_ptr<Material> constant(glm::vec4 srgb) {
    auto m = std::make_shared<Material>();
    m->lightingModel = LightingModel::constant;
    m->diffuse.setColor(srgb);
    return m;
}

Node& addPlane(Node& parent, const std::string& name, glm::vec3 at, float size,
               std::shared_ptr<Material> material) {
    Node& n = parent.addChild(name);
    n.geometry = Geometry::makePlane(size, size);
    n.geometry->materials = {std::move(material)};
    n.setPosition(at);
    return n;
}

// A bare scene for colour arithmetic: no environment, no tone curve, a camera on +z looking
// down −z at the origin.
struct FlatScene {
    Scene scene;
    Node* camera;
    FlatScene() {
        scene.background.contents = glm::vec4(0, 0, 1, 1);
        camera = &scene.rootNode().addChild("camera");
        camera->camera = std::make_shared<Camera>();
        camera->setPosition({0, 0, 3});
    }
};

float srgbByte(float linear) {
    const float s =
        linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
    return s * 255.0f;
}

constexpr int kW = 96, kH = 64;

TEST(RenderStudio, LitSideIsBrighterThanTheFarSide) {
    StudioRig rig;
    const QImage image = renderer().render(rig.scene, *rig.camera, kW * 2, kH * 2, 4);
    ASSERT_FALSE(image.isNull());
    const glm::vec3 center = rig.sphere->worldPosition();
    const glm::vec3 toLight = -glm::vec3(rig.key->convertVectorTo({0, 0, -1}, nullptr));
    const glm::vec3 toCamera = glm::normalize(rig.camera->worldPosition() - center);
    const glm::vec3 across = glm::normalize(toLight - toCamera * glm::dot(toLight, toCamera));
    const glm::vec3 litNormal = glm::normalize(across + toCamera * 0.9f);
    const glm::vec3 farNormal = glm::normalize(-across + toCamera * 0.9f);
    const float lit =
        mean(image, project(*rig.camera, center + 0.25f * litNormal, kW * 2, kH * 2)).luminance();
    const float dark =
        mean(image, project(*rig.camera, center + 0.25f * farNormal, kW * 2, kH * 2)).luminance();
    EXPECT_GT(lit, dark * 1.25f) << "lit " << lit << " far " << dark;
}

// A ball hovering over the floor, seen from straight above, lit along (0.5, −1, 0): its shadow
// must fall 0.3 to the +x side of the point below it, and only when the ball casts shadows.
TEST(RenderStudio, KeyShadowFallsWhereTheLightSays) {
    Scene scene;
    scene.background.contents = glm::vec4(0.3f, 0.3f, 0.3f, 1);
    Node& root = scene.rootNode();
    Node& floor = root.addChild("table");
    floor.geometry = Geometry::makeFloor({0, 0, 0}, 10);
    floor.geometry->materials = {test::makePbr({0.7f, 0.7f, 0.7f}, 0.8f)};
    Node& ball = root.addChild("ball");
    ball.geometry = makeSphere(0.15f, 16, 24);
    ball.geometry->materials = {test::makePbr({0.8f, 0.8f, 0.8f}, 0.5f)};
    ball.setPosition({0, 0.6f, 0});
    Node& key = root.addChild("key");
    key.light = std::make_shared<Light>();
    key.light->type = LightType::directional;
    key.light->castsShadow = true;
    key.light->shadowColor = {0, 0, 0, 1};
    key.light->shadowSampleCount = 16;
    key.light->shadowRadius = 2;
    key.light->shadowMapSize = 512;
    key.light->orthographicScale = 1;
    key.light->zNear = 0.1f;
    key.light->zFar = 5;
    key.setPosition(glm::vec3(-0.5f, 1, 0) * 2.0f);
    key.lookAt(key.position() + glm::vec3(0.5f, -1, 0));
    Node& camera = root.addChild("camera");
    camera.camera = std::make_shared<Camera>();
    camera.setPosition({0, 3, 0});
    camera.lookAt({0, 0, 0}, {0, 0, -1});

    const QImage shadowed = renderer().render(scene, camera, kW, kW, 4);
    EXPECT_FALSE(renderer().lastStats().shadowMapsReused);
    const QImage again = renderer().render(scene, camera, kW, kW, 4);
    EXPECT_TRUE(renderer().lastStats().shadowMapsReused) << "nothing moved";
    EXPECT_LE(maxDifference(shadowed, again), 1);

    // A moving preview may keep the maps of an earlier frame: the ball moves away, its shadow
    // stays where it was until a frame that does not keep them redraws it.
    const glm::vec2 inShadow = project(camera, {0.3f, 0, 0}, kW, kW);
    ball.setPosition({-0.6f, 0.6f, 0});
    RenderOptions keeping;
    keeping.keepShadowMaps = true;
    const QImage kept = renderer().render(scene, camera, kW, kW, keeping);
    EXPECT_TRUE(renderer().lastStats().shadowMapsReused);
    EXPECT_NEAR(mean(kept, inShadow).luminance(), mean(shadowed, inShadow).luminance(), 2);
    const QImage redrawn = renderer().render(scene, camera, kW, kW, 4);
    EXPECT_FALSE(renderer().lastStats().shadowMapsReused) << "the ball moved";
    EXPECT_GT(mean(redrawn, inShadow).luminance(), 1.4f * mean(shadowed, inShadow).luminance());
    ball.setPosition({0, 0.6f, 0});

    ball.setCastsShadow(false);
    const QImage unshadowed = renderer().render(scene, camera, kW, kW, 4);

    const glm::vec2 mirrored = project(camera, {-0.3f, 0, 0}, kW, kW);
    EXPECT_LT(mean(shadowed, inShadow).luminance(), 0.6f * mean(unshadowed, inShadow).luminance());
    EXPECT_NEAR(mean(shadowed, mirrored).luminance(), mean(unshadowed, mirrored).luminance(), 2);
}

TEST(RenderMaterials, ConstantMaterialIgnoresLights) {
    FlatScene flat;
    addPlane(flat.scene.rootNode(), "plane", {0, 0, 0}, 2, constant({0.8f, 0.4f, 0.2f, 1}));
    Node& light = flat.scene.rootNode().addChild("light");
    light.light = std::make_shared<Light>();
    light.light->type = LightType::directional;
    light.light->intensity = 0;
    const glm::vec2 center(kW / 2, kH / 2);
    const Rgba dark = mean(renderer().render(flat.scene, *flat.camera, kW, kH, 1), center);
    light.light->intensity = 5000;
    flat.scene.lightingEnvironment.image = test::makeStudioEnvironment(64, 32);
    const Rgba bright = mean(renderer().render(flat.scene, *flat.camera, kW, kH, 1), center);
    for (const Rgba& p : {dark, bright}) {
        EXPECT_NEAR(p.r, 0.8f * 255, 1.5f);
        EXPECT_NEAR(p.g, 0.4f * 255, 1.5f);
        EXPECT_NEAR(p.b, 0.2f * 255, 1.5f);
    }
}

// Platform units: a directional light of intensity 1000 shining straight at a white matte
// surface lights it to white, whichever lighting model the surface has; 500 gives half (linear).
TEST(RenderMaterials, IntensityThousandIsANeutralKeyLight) {
    struct Case {
        LightingModel model;
        float intensity;
        float expected;
    };
    for (const Case c :
         {Case{LightingModel::physicallyBased, 1000, 255}, Case{LightingModel::blinn, 1000, 255},
          Case{LightingModel::physicallyBased, 500, srgbByte(0.5f)},
          Case{LightingModel::blinn, 500, srgbByte(0.5f)}}) {
        FlatScene flat;
        auto white = std::make_shared<Material>();
        white->lightingModel = c.model;
        white->diffuse.setColor(glm::vec3(1, 1, 1));
        white->roughness.setNumber(1);
        addPlane(flat.scene.rootNode(), "plane", {0, 0, 0}, 2, white);
        Node& light = flat.scene.rootNode().addChild("light");
        light.light = std::make_shared<Light>();
        light.light->type = LightType::directional;
        light.light->intensity = c.intensity;
        light.setPosition({0, 0, 5});
        const Rgba p =
            mean(renderer().render(flat.scene, *flat.camera, kW, kH, 1), {kW / 2, kH / 2});
        // Physically based shading keeps a little of the light as a specular lobe.
        EXPECT_NEAR(p.g, c.expected, 8) << int(c.model) << " at " << c.intensity;
    }
}

// The equirectangular mapping: the top row is the zenith, the centre column looks along −z.
TEST(RenderScene, ImageBackgroundShowsTheEnvironmentAroundTheCamera) {
    QImage sky(128, 64, QImage::Format_RGBA8888);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool stripe = x >= 58 && x < 70 && y >= 24 && y < 40;
            sky.setPixel(x, y,
                         stripe   ? qRgba(0, 255, 0, 255)
                         : y < 32 ? qRgba(255, 0, 0, 255)
                                  : qRgba(0, 0, 255, 255));
        }
    FlatScene flat;
    flat.scene.background.contents = sky;
    struct Case {
        glm::vec3 look;
        glm::vec3 up;
        char expected;
    };
    for (const Case c : {Case{{0, 0, -1}, {0, 1, 0}, 'g'}, Case{{0, 0, 1}, {0, 1, 0}, 'n'},
                         Case{{0, 1, 0}, {0, 0, -1}, 'r'}, Case{{0, -1, 0}, {0, 0, -1}, 'b'}}) {
        flat.camera->setPosition({0, 0, 0});
        flat.camera->lookAt(c.look, c.up);
        const Rgba p =
            mean(renderer().render(flat.scene, *flat.camera, kW, kH, 1), {kW / 2, kH / 2});
        const char seen = p.g > 200 ? 'g' : p.r > 200 ? 'r' : p.b > 200 ? 'b' : '?';
        if (c.expected == 'n')
            EXPECT_NE(seen, 'g') << "looking along +z";
        else
            EXPECT_EQ(seen, c.expected) << c.look.x << " " << c.look.y << " " << c.look.z;
    }
}

TEST(RenderMaterials, HalfOpaqueNodeBlendsInLinearLight) {
    FlatScene flat;
    Node& group = flat.scene.rootNode().addChild("group");
    group.setOpacity(0.5f);
    // Opacity is inherited: the plane itself is fully opaque.
    addPlane(group, "plane", {0, 0, 0}, 2, constant({1, 0, 0, 1}));
    const Rgba p = mean(renderer().render(flat.scene, *flat.camera, kW, kH, 1), {kW / 2, kH / 2});
    EXPECT_NEAR(p.r, srgbByte(0.5f), 2);
    EXPECT_NEAR(p.g, 0, 1);
    EXPECT_NEAR(p.b, srgbByte(0.5f), 2);
}

TEST(RenderMaterials, RenderingOrderDecidesTheTopTransparentLayer) {
    struct Case {
        int redOrder, greenOrder;
        bool greenOnTop;
    };
    for (const Case c : {Case{0, 10, true}, Case{10, 0, false}, Case{5, 5, true}}) {
        FlatScene flat;
        auto red = constant({1, 0, 0, 1});
        auto green = constant({0, 1, 0, 1});
        red->transparency = 0.7f;
        green->transparency = 0.7f;
        // Red is nearer the camera; green behind it. Equal orders keep the tree order, in
        // which green comes later.
        addPlane(flat.scene.rootNode(), "red", {0, 0, 0.5f}, 2, red).setRenderingOrder(c.redOrder);
        addPlane(flat.scene.rootNode(), "green", {0, 0, 0}, 2, green)
            .setRenderingOrder(c.greenOrder);
        const Rgba p =
            mean(renderer().render(flat.scene, *flat.camera, kW, kH, 1), {kW / 2, kH / 2});
        EXPECT_EQ(p.g > p.r, c.greenOnTop) << c.redOrder << " vs " << c.greenOrder;
    }
}

TEST(RenderScene, FogPullsDistantSurfacesTowardTheFogColour) {
    struct Case {
        glm::vec4 fogColor;
        bool lighter;
    };
    for (const Case c : {Case{{1, 1, 1, 1}, true}, Case{{0, 0, 0, 1}, false}}) {
        FlatScene flat;
        flat.scene.background.contents = glm::vec4(0.5f, 0.5f, 0.5f, 1);
        // A near plane left of centre, 1 m away; a far plane on the right, 6 m away.
        addPlane(flat.scene.rootNode(), "near", {-0.5f, 0, 2}, 0.6f,
                 constant({0.5f, 0.5f, 0.5f, 1}));
        addPlane(flat.scene.rootNode(), "far", {3, 0, -3}, 6, constant({0.5f, 0.5f, 0.5f, 1}));
        const QImage clear = renderer().render(flat.scene, *flat.camera, kW, kH, 1);
        flat.scene.fog = {1.5f, 8, 1, c.fogColor};
        const QImage fogged = renderer().render(flat.scene, *flat.camera, kW, kH, 1);
        const glm::vec2 nearAt = project(*flat.camera, {-0.2f, 0, 2}, kW, kH);
        const glm::vec2 farAt = project(*flat.camera, {1.2f, 0, -3}, kW, kH);
        const float nearChange = mean(fogged, nearAt).luminance() - mean(clear, nearAt).luminance();
        const float farChange = mean(fogged, farAt).luminance() - mean(clear, farAt).luminance();
        EXPECT_NEAR(nearChange, 0, 1.5f) << "before the fog starts";
        EXPECT_GT(std::abs(farChange), 20);
        EXPECT_EQ(farChange > 0, c.lighter);
    }
}

TEST(RenderScene, TransparentBackgroundKeepsAlphaZeroAndBloomStaysPremultiplied) {
    FlatScene flat;
    flat.scene.background.contents = Background::Transparent{};
    Node& ball = flat.scene.rootNode().addChild("ball");
    ball.geometry = makeSphere(0.4f, 16, 24);
    auto glow = constant({0.1f, 0.02f, 0.02f, 1});
    glow->emission.setColor(glm::vec3(1, 0.1f, 0.1f));
    glow->emission.intensity = 6;
    ball.geometry->materials = {glow};
    Camera& camera = *flat.camera->camera;
    camera.wantsHDR = true;

    const QImage plain = renderer().render(flat.scene, *flat.camera, kW, kH, 4);
    EXPECT_EQ(pixel(plain, 0, 0).a, 0);
    EXPECT_EQ(pixel(plain, kW - 1, kH - 1).a, 0);
    EXPECT_EQ(pixel(plain, kW / 2, kH / 2).a, 255);

    camera.bloomIntensity = 1.5f;
    camera.bloomThreshold = 0.8f;
    camera.bloomBlurRadius = 120;
    const QImage bloomed = renderer().render(flat.scene, *flat.camera, kW, kH, 4);
    EXPECT_EQ(pixel(bloomed, 0, 0).a, 0) << "glow must not reach the corners";
    // Just outside the ball the glow has coverage of its own and, once unpremultiplied, the
    // ball's hue: neither black nor white.
    const glm::vec2 halo = project(*flat.camera, {0.5f, 0, 0}, kW, kH);
    const Rgba h = pixel(bloomed, int(halo.x) + 1, int(halo.y));
    EXPECT_EQ(pixel(plain, int(halo.x) + 1, int(halo.y)).a, 0);
    EXPECT_GT(h.a, 5);
    EXPECT_GT(h.r, 120);
    EXPECT_GT(h.r, h.g + 60);
}

// Mean absolute horizontal difference: a measure of how sharp a region is.
float sharpness(const QImage& image, glm::vec2 at, int radius) {
    float sum = 0;
    int n = 0;
    for (int y = int(at.y) - radius; y <= int(at.y) + radius; ++y)
        for (int x = int(at.x) - radius; x < int(at.x) + radius; ++x) {
            sum += std::abs(pixel(image, x + 1, y).g - pixel(image, x, y).g);
            ++n;
        }
    return sum / float(n);
}

QImage checker(int cells) {
    QImage image(cells * 4, cells * 4, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool on = ((x / 4) + (y / 4)) % 2;
            image.setPixel(x, y, on ? qRgba(240, 240, 240, 255) : qRgba(20, 20, 20, 255));
        }
    return image;
}

TEST(RenderCamera, DepthOfFieldBlursTheFarObjectAndKeepsTheFocusedOneSharp) {
    FlatScene flat;
    auto board = [](int cells) {
        auto material = constant({1, 1, 1, 1});
        material->diffuse.setImage(checker(cells));
        material->diffuse.minificationFilter = TextureFilter::nearest;
        material->diffuse.magnificationFilter = TextureFilter::nearest;
        material->diffuse.mipFilter = TextureFilter::none;
        return material;
    };
    // The near board is 2 m away, the far one 10 m; each fills a side of the picture with
    // checks of about the same size on screen.
    addPlane(flat.scene.rootNode(), "near", {-0.55f, 0, 1}, 1.0f, board(8));
    addPlane(flat.scene.rootNode(), "far", {4.4f, 0, -7}, 8, board(32));
    const int w = 192, h = 128;
    Camera& camera = *flat.camera->camera;
    const QImage sharp = renderer().render(flat.scene, *flat.camera, w, h, 1);
    camera.wantsDepthOfField = true;
    camera.fStop = 1.4f;
    camera.focusDistance = 2;
    const QImage blurred = renderer().render(flat.scene, *flat.camera, w, h, 1);
    const glm::vec2 nearAt = project(*flat.camera, {-0.55f, 0, 1}, w, h);
    const glm::vec2 farAt = project(*flat.camera, {1.5f, 0, -7}, w, h);
    const float nearRatio = sharpness(blurred, nearAt, 10) / sharpness(sharp, nearAt, 10);
    const float farRatio = sharpness(blurred, farAt, 10) / sharpness(sharp, farAt, 10);
    EXPECT_GT(sharpness(sharp, farAt, 10), 10) << "the far board must show its checks";
    EXPECT_GT(nearRatio, 0.85f);
    EXPECT_LT(farRatio, 0.5f);
}

TEST(RenderCamera, BloomSpreadsAHighlight) {
    FlatScene flat;
    flat.scene.background.contents = glm::vec4(0, 0, 0, 1);
    Node& ball = flat.scene.rootNode().addChild("ball");
    ball.geometry = makeSphere(0.2f, 16, 24);
    auto hot = constant({1, 1, 1, 1});
    hot->emission.setColor(glm::vec3(1, 1, 1));
    hot->emission.intensity = 8;
    ball.geometry->materials = {hot};
    Camera& camera = *flat.camera->camera;
    camera.wantsHDR = true;
    const QImage off = renderer().render(flat.scene, *flat.camera, kW, kH, 4);
    camera.bloomIntensity = 1;
    camera.bloomThreshold = 1;
    camera.bloomBlurRadius = 100;
    const QImage on = renderer().render(flat.scene, *flat.camera, kW, kH, 4);
    const glm::vec2 beside = project(*flat.camera, {0.35f, 0, 0}, kW, kH);
    EXPECT_LT(mean(off, beside).luminance(), 2);
    EXPECT_GT(mean(on, beside).luminance(), 20);
}

// The whole look against a picture checked by eye (tests/render/update_reference.sh makes it).
// Other Mesa versions differ in the last bits, so the comparison has a tolerance.
TEST(RenderOutput, StudioPictureMatchesTheReference) {
    const QImage reference = QImage(POSELLA_SOURCE_DIR "/tests/render/reference/studio.png")
                                 .convertToFormat(QImage::Format_RGBA8888);
    ASSERT_FALSE(reference.isNull());
    StudioRig rig;
    rig.useShowcaseCamera();
    const QImage image =
        renderer().render(rig.scene, *rig.camera, reference.width(), reference.height(), 4);
    int worst = 0;
    double total = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() * 4; ++x) {
            const int d = std::abs(image.constScanLine(y)[x] - reference.constScanLine(y)[x]);
            worst = std::max(worst, d);
            total += d;
        }
    EXPECT_LE(worst, 48);
    EXPECT_LE(total / (image.width() * image.height() * 4), 1.5);
}

TEST(RenderOutput, SupersamplingEqualsALargerRenderBoxedDown) {
    StudioRig rig;
    rig.camera->camera->bloomIntensity = 0.2f;
    const QImage supersampled = renderer().render(rig.scene, *rig.camera, kW, kH, 4, 2);
    const QImage large = renderer().render(rig.scene, *rig.camera, kW * 2, kH * 2, 4, 1);
    const QImage boxed = boxDownsample(large, 2);
    const QImage plain = renderer().render(rig.scene, *rig.camera, kW, kH, 4, 1);
    ASSERT_EQ(supersampled.size(), QSize(kW, kH));
    ASSERT_EQ(boxed.size(), supersampled.size());
    int worst = 0;
    double total = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                worst = std::max(worst, std::abs(supersampled.constScanLine(y)[4 * x + c] -
                                                 boxed.constScanLine(y)[4 * x + c]));
                total += std::abs(supersampled.constScanLine(y)[4 * x + c] -
                                  plain.constScanLine(y)[4 * x + c]);
            }
    // A first frame may differ from later ones in the last bit (see RenderersOnTwoThreadsAtOnce),
    // which the linear-light box filter can turn into two steps.
    EXPECT_LE(worst, 2);
    // The same picture as a plain render, only smoother: nothing that depends on pixel sizes
    // (bloom reach, blur, shadow softness) may change with the resolution.
    EXPECT_LT(total / (kW * kH * 4), 3.0);
}

// Multisampling blends the surfaces meeting in an edge pixel by how much of it each covers,
// both where a surface meets the background and where a nearer surface hides a farther one,
// and leaves pixels inside one surface exactly as a single sample shades them.
TEST(RenderOutput, MultisamplingBlendsEdgesAndKeepsInteriors) {
    FlatScene flat;
    const glm::vec4 white(1, 1, 1, 1), red(1, 0, 0, 1);
    addPlane(flat.scene.rootNode(), "back", {0, 0, 0}, 1.2f, constant(white))
        .setEulerAngles({0, 0, 0.35f});
    addPlane(flat.scene.rootNode(), "front", {0.45f, 0.1f, 0.5f}, 0.6f, constant(red))
        .setEulerAngles({0, 0, -0.5f});
    const QImage one = renderer().render(flat.scene, *flat.camera, kW, kH, 1);
    const QImage four = renderer().render(flat.scene, *flat.camera, kW, kH, 4);
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(four.isNull());

    // Each pixel is, within the dither, one of the pure colours (background blue, white, red) or
    // a blend of two of them.
    auto kind = [](const Rgba& p) {
        const bool r = p.r > 240, g = p.g > 240, b = p.b > 240;
        const bool r0 = p.r < 15, g0 = p.g < 15, b0 = p.b < 15;
        if (r0 && g0 && b) return 'b';
        if (r && g && b) return 'w';
        if (r && g0 && b0) return 'r';
        if (r && !g0 && !g && !b0 && !b && std::abs(p.g - p.b) < 4) return 'R';  // red over white
        return !r0 && !r && !b0 ? 'B' : '?';  // white or red over blue
    };
    int pure = 0, blendedWithBackground = 0, redOverWhite = 0, interiorsDiffer = 0;
    for (int y = 1; y < kH - 1; ++y)
        for (int x = 1; x < kW - 1; ++x) {
            const char single = kind(pixel(one, x, y));
            EXPECT_NE(single, 'R') << "one sample cannot blend, at " << x << ", " << y;
            EXPECT_NE(single, 'B') << "one sample cannot blend, at " << x << ", " << y;
            const char k = kind(pixel(four, x, y));
            pure += k == 'b' || k == 'w' || k == 'r';
            blendedWithBackground += k == 'B';
            redOverWhite += k == 'R';
            // Inside one surface: the same colour in all eight neighbours of the single render.
            bool inside = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    inside = inside && kind(pixel(one, x + dx, y + dy)) == single;
            if (inside && maxDifference(one.copy(x, y, 1, 1), four.copy(x, y, 1, 1)) > 1)
                ++interiorsDiffer;
        }
    EXPECT_GT(pure, kW * kH / 2);
    EXPECT_GT(blendedWithBackground, 20);
    EXPECT_GT(redOverWhite, 10);
    EXPECT_EQ(interiorsDiffer, 0);
}

TEST(RenderOutput, RequestedSamplesAreClampedToTheContext) {
    StudioRig rig;
    const QImage many = renderer().render(rig.scene, *rig.camera, kW, kH, 64);
    const QImage max = renderer().render(rig.scene, *rig.camera, kW, kH, renderer().maxSamples());
    ASSERT_FALSE(many.isNull());
    EXPECT_LE(maxDifference(many, max), 1);
    EXPECT_TRUE(renderer().render(rig.scene, *rig.camera, 0, kH).isNull());
    EXPECT_TRUE(renderer().render(rig.scene, *rig.camera, renderer().maxSize() + 1, kH).isNull());
}

// A post-processing program that does not link is a failed render with a reason of its own,
// never a picture that looks finished without its pass: at start-up (every frame fails), and when
// a pass is first needed (that frame fails, and the next one tries again).
TEST(RenderOutput, APostProcessingProgramThatDoesNotLinkFailsTheRender) {
    StudioRig rig;
    breakPostProcessingLinkForTesting(true);
    auto broken = makeHeadless();
    breakPostProcessingLinkForTesting(false);
    ASSERT_TRUE(broken.has_value());
    EXPECT_TRUE(broken->render(rig.scene, *rig.camera, kW, kH).isNull());
    ASSERT_TRUE(broken->lastFailure().has_value());
    EXPECT_NE(broken->lastFailure()->find("post-processing program did not link"),
              std::string::npos);

    auto fresh = makeHeadless();
    ASSERT_TRUE(fresh.has_value());
    breakPostProcessingLinkForTesting(true);
    // The final pass and the multisample resolve are built for the first frame that needs them.
    const QImage failed = fresh->render(rig.scene, *rig.camera, kW, kH, 4);
    breakPostProcessingLinkForTesting(false);
    EXPECT_TRUE(failed.isNull());
    EXPECT_TRUE(fresh->lastFailure().has_value());
    const QImage good = fresh->render(rig.scene, *rig.camera, kW, kH, 4);
    EXPECT_FALSE(good.isNull());
    EXPECT_FALSE(fresh->lastFailure().has_value());
    EXPECT_LE(maxDifference(good, renderer().render(rig.scene, *rig.camera, kW, kH, 4)), 1);
}

TEST(RenderHooks, HooksRunWithTheirArgumentsAndShareOnePrograms) {
    // A renderer of its own, so that the count of compiled programs is this test's alone.
    std::optional<HeadlessRenderer> own = makeHeadless();
    ASSERT_TRUE(own);
    FlatScene flat;
    const std::string fragment =
        "#pragma arguments\nvec3 tint;\n#pragma body\n_output.color.rgb = tint * "
        "_output.color.a;\n";
    const std::string geometry =
        "#pragma arguments\nfloat shift;\n#pragma body\n_geometry.position.x += shift;\n";
    // Many materials with the same hook text and their own arguments.
    for (int i = 0; i < 40; ++i) {
        auto m = constant({1, 1, 1, 1});
        m->shaderHooks.fragment = fragment;
        m->shaderHooks.geometry = geometry;
        m->setArgument("tint", glm::vec3(0, i == 39 ? 1.0f : 0.0f, i == 39 ? 0.0f : 1.0f));
        m->setArgument("shift", i == 39 ? 0.7f : 0.0f);
        addPlane(flat.scene.rootNode(), "p" + std::to_string(i), {-0.5f, 0, 0.001f * float(i)},
                 0.4f, m);
    }
    const QImage image = own->render(flat.scene, *flat.camera, kW, kH, 1);
    // Forty materials, one hook text: one shading program and one depth pre-pass program.
    EXPECT_EQ(own->lastStats().programCount, 2u);
    // The last plane was moved 0.7 to the right by its geometry hook and coloured green.
    const Rgba moved = mean(image, project(*flat.camera, {0.2f, 0, 0.04f}, kW, kH));
    const Rgba others = mean(image, project(*flat.camera, {-0.5f, 0, 0.03f}, kW, kH));
    EXPECT_GT(moved.g, 250);
    EXPECT_LT(moved.b, 5);
    EXPECT_GT(others.b, 250);
    EXPECT_LT(others.g, 5);

    // A hook that does not compile leaves its material drawn plainly, without failing the frame.
    auto broken = constant({1, 0, 0, 1});
    broken->shaderHooks.surface = "this is not GLSL";
    addPlane(flat.scene.rootNode(), "broken", {0, 0.6f, 0.1f}, 0.3f, broken);
    const QImage withBroken = own->render(flat.scene, *flat.camera, kW, kH, 1);
    const Rgba red = mean(withBroken, project(*flat.camera, {0, 0.6f, 0.1f}, kW, kH));
    EXPECT_GT(red.r, 250);
    const size_t programs = own->lastStats().programCount;
    const QImage again = own->render(flat.scene, *flat.camera, kW, kH, 1);
    EXPECT_EQ(own->lastStats().programCount, programs) << "the failure is not compiled again";
    EXPECT_LE(maxDifference(again, withBroken), 1);
}

TEST(RenderScene, ScreenSpaceReflectionSwitchReflectsTheScene) {
    FlatScene flat;
    flat.scene.background.contents = glm::vec4(0, 0, 0, 1);
    Node& floor = flat.scene.rootNode().addChild("table");
    floor.geometry = Geometry::makeFloor({0, 0, 0}, 20);
    floor.geometry->materials = {constant({0.1f, 0.1f, 0.1f, 1})};
    floor.setPosition({0, -0.5f, 0});
    Node& ball = flat.scene.rootNode().addChild("ball");
    ball.geometry = makeSphere(0.3f, 16, 24);
    ball.geometry->materials = {constant({1, 1, 1, 1})};
    ball.setPosition({0, -0.15f, 0});
    flat.camera->setPosition({0, 0.2f, 3});
    flat.camera->lookAt({0, -0.3f, 0});
    Camera& camera = *flat.camera->camera;
    camera.screenSpaceReflectionMaximumDistance = 2;
    const QImage off = renderer().render(flat.scene, *flat.camera, kW, kH, 1);
    camera.screenSpaceReflectionsEnabled = true;
    const QImage on = renderer().render(flat.scene, *flat.camera, kW, kH, 1);
    // Just in front of where the ball meets the floor.
    const glm::vec2 below = project(*flat.camera, {0, -0.5f, 0.35f}, kW, kH);
    EXPECT_GT(mean(on, below).luminance(), mean(off, below).luminance() + 5);
}

// The gift portrait renders on a background thread while the window renders on the main one:
// two renderers, each with its own context, working at the same time give what each gives alone.
TEST(RenderContext, RenderersOnTwoThreadsAtOnce) {
    StudioRig mainRig, backgroundRig;
    const QImage mainAlone = renderer().render(mainRig.scene, *mainRig.camera, kW, kH, 4);
    std::optional<HeadlessRenderer> second = makeHeadless();
    ASSERT_TRUE(second);
    const QImage backgroundAlone =
        second->render(backgroundRig.scene, *backgroundRig.camera, kW, kH, 2);
    QImage mainTogether, backgroundTogether;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            backgroundTogether =
                second->render(backgroundRig.scene, *backgroundRig.camera, kW, kH, 2);
    });
    for (int i = 0; i < 3; ++i)
        mainTogether = renderer().render(mainRig.scene, *mainRig.camera, kW, kH, 4);
    worker.join();
    // The first frame of a renderer may differ from later ones in the last bit (llvmpipe
    // compiles shader variants as it meets new state), so the comparison allows one step.
    EXPECT_LE(maxDifference(mainTogether, mainAlone), 1);
    EXPECT_LE(maxDifference(backgroundTogether, backgroundAlone), 1);
    // A renderer made on one thread also works on another after the first is done with it.
    QImage moved;
    std::thread([&] { moved = second->render(mainRig.scene, *mainRig.camera, kW, kH, 4); }).join();
    EXPECT_LE(maxDifference(moved, mainAlone), 1);
}

TEST(RenderContext, NoContextIsReportedNotCrashed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no usable driver the renderer says so, which the offline runner turns into
    // "no Metal device" and status 2.
    EXPECT_EXIT(
        {
            setenv("LIBGL_DRIVERS_PATH", "/nonexistent", 1);
            setenv("GALLIUM_DRIVER", "none", 1);
            std::string failure;
            auto made = makeHeadless(&failure);
            std::fprintf(stderr, "failure: %s\n", failure.c_str());
            std::exit(made ? 0 : 2);
        },
        testing::ExitedWithCode(2), "failure: .+");
}

}  // namespace
}  // namespace posella
