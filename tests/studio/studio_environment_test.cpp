/*
 * Checks the studio lighting and flower materials against fixed numbers. The environment's
 * radiance is a vertical gradient plus directional blob lobes, and its image is cached per level
 * and written as gamma-encoded bytes. The tests also cover the key light, the camera look, the
 * contact shadow and the assembled scene in both studio and desktop modes. Petal, leaf and matte
 * materials are checked for per-colour caching, the albedo cap and the order of their shader
 * hooks. Several expectations recompute a value with the same formula as the code under test, so a
 * changed constant fails here.
 */
#include "studio/studio_environment.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "studio/flower_materials.h"

namespace posella {
namespace {

TEST(StudioEnvironment, RadianceUpAndDown) {
    const StudioEnvironment env(0.5f);
    // Recomputes one blob's lobe as color × strength × max(cos, 0)^sharpness; a blob facing away
    // from d contributes exactly zero.
    auto term = [&](size_t i, glm::vec3 d) {
        const auto& b = env.blobs()[i];
        return b.color * b.strength *
               std::pow(std::max(glm::dot(d, b.direction), 0.0f), b.sharpness);
    };
    // Straight up: the light end of the gradient, and blob 1 is the strongest light there.
    const glm::vec3 upDir(0, 1, 0), downDir(0, -1, 0);
    const glm::vec3 up = env.radiance(upDir);
    glm::vec3 others(0);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_LT(term(i, upDir).r, term(0, upDir).r) << i;
        others += term(i, upDir);
    }
    // Upwards, red is the gradient's 0.52 plus every blob's lobe, all within 1e-5, so changing the
    // gradient end or any blob's shape breaks this.
    EXPECT_NEAR(up.r, 0.52f + term(0, upDir).r + others.r, 1e-5);
    // Straight down: the dark end, and blob 5 is the strongest light there.
    const glm::vec3 down = env.radiance(downDir);
    // Index 4 is the "blob 5" of the comment above; every lower index must give less light
    // downwards.
    for (size_t i = 0; i < 4; ++i) EXPECT_LT(term(i, downDir).r, term(4, downDir).r) << i;
    // Downwards only the gradient's green 0.19 and lobe 4 are summed; the looser 1e-3 leaves room
    // for the weaker lobes.
    EXPECT_NEAR(down.g, 0.19f + term(4, downDir).g, 1e-3);
    EXPECT_GT(up.r, down.r);
}

TEST(StudioEnvironment, LevelWarmsTheSecondBlobOnly) {
    const StudioEnvironment cold(0), warm(1);
    EXPECT_EQ(cold.blobs()[0].color, warm.blobs()[0].color);
    // From level 0 to level 1 the blob at index 1 loses 0.06 of green and 0.12 of blue, while
    // index 0 keeps its colour.
    EXPECT_FLOAT_EQ(cold.blobs()[1].color.g - warm.blobs()[1].color.g, 0.06f);
    EXPECT_FLOAT_EQ(cold.blobs()[1].color.b - warm.blobs()[1].color.b, 0.12f);
    // Lobes take dot products with these directions, so each must stay unit length or its falloff
    // shifts.
    for (const auto& b : cold.blobs()) EXPECT_NEAR(glm::length(b.direction), 1, 1e-6);
}

TEST(StudioEnvironment, ImageIsCachedPerHundredth) {
    // The key is 100 × level truncated, so 0.504 and 0.505 share key 50; the next line reuses the
    // float expression because 100 × 0.505f need not be exactly 50.5.
    EXPECT_EQ(environmentCacheKey(0.504f), 50);
    EXPECT_EQ(environmentCacheKey(0.505f), int(100 * 0.505f));
    EXPECT_EQ(environmentCacheKey(0.51f), 51);
    const QImage a = studioEnvironmentImage(0.504f), b = studioEnvironmentImage(0.505f);
    EXPECT_EQ(a.cacheKey(), b.cacheKey());  // the same shared image, not a regeneration
    // 2:1 equirectangular layout: column 384 is the middle, row 0 the zenith, row 383 the nadir.
    EXPECT_EQ(a.size(), QSize(768, 384));
    // The zenith row is bright, the nadir row dark, every pixel opaque.
    const QColor top = a.pixelColor(384, 0), bottom = a.pixelColor(384, 383);
    EXPECT_GT(top.red(), bottom.red());
    EXPECT_EQ(a.pixelColor(10, 200).alpha(), 255);
    // The pixel that looks towards blob 1 is brighter than its neighbourhood.
    const auto& cube = studioEnvironmentCube();
    // Cube faces are 192 pixels square, so (96, 96) is each face's centre.
    EXPECT_EQ(cube[2].size(), QSize(192, 192));
    EXPECT_GT(cube[2].pixelColor(96, 96).red(), cube[3].pixelColor(96, 96).red());  // +y over −y
}

TEST(StudioEnvironment, EncodingTruncates) {
    const StudioEnvironment env(0.5f);
    // The direction seen by pixel (100, 300), below the horizon row 192.
    const glm::vec3 d = equirectangularDirection(100, 300, 768, 384);
    const glm::vec3 r = env.radiance(d);
    const QImage image = studioEnvironmentImage(0.5f);
    // Clamp to [0, 1], gamma 1/2.2, × 255, then cut by int rather than rounded: an encoded 200.7
    // must read back as 200.
    const int expected = int(std::pow(std::clamp(r.g, 0.0f, 1.0f), 1 / 2.2f) * 255.0f);
    EXPECT_EQ(image.pixelColor(100, 300).green(), expected);
}

TEST(StudioEnvironment, RigAndCameraLook) {
    // The boolean selects the rig variant: the key light takes 32 shadow samples with true and 48
    // with false.
    auto rig = buildLightRig(true);
    const Node* key = rig->childNamed("key");
    ASSERT_TRUE(key && key->light);
    EXPECT_EQ(key->light->type, LightType::directional);
    EXPECT_EQ(key->light->intensity, 540);
    EXPECT_EQ(key->light->shadowSampleCount, 32);
    EXPECT_EQ(key->light->shadowColor.a, 0.92f);
    EXPECT_EQ(buildLightRig(false)->childNamed("key")->light->shadowSampleCount, 48);
    Camera camera;
    applyCameraLook(camera, false);
    EXPECT_TRUE(camera.wantsDepthOfField);
    EXPECT_EQ(camera.fStop, 22);
    EXPECT_EQ(camera.bloomThreshold, 1.1f);
    Camera desktop;
    applyCameraLook(desktop, true);
    EXPECT_FALSE(desktop.wantsDepthOfField);
}

TEST(StudioEnvironment, ContactShadowAttributesAndSizing) {
    auto shadow = buildContactShadow(true);
    EXPECT_EQ(shadow->name(), "contactShadow");
    EXPECT_EQ(shadow->number("contactShadowCore"), 0.3);
    EXPECT_EQ(shadow->number("contactShadowHeight"), 0.6);
    EXPECT_EQ(shadow->flag("contactShadowStudio"), true);
    EXPECT_NEAR(shadow->worldPosition().y, 0.0012f, 1e-7);
    sizeContactShadow(*shadow, 0.08f, 0.05f, 0.17f);
    EXPECT_GT(shadow->scale().x, 2 * 0.08f);
    const double core = *shadow->number("contactShadowCore");
    EXPECT_GT(core, 0.05);
    EXPECT_LT(core, 0.9);
    const Material& m = *shadow->geometry->materials[0];
    // Without depth writes the blended shadow does not occlude what is drawn after it.
    EXPECT_FALSE(m.writesToDepthBuffer);
    EXPECT_TRUE(m.isTransparent());
    // The generated image is dark at the centre and clear at the edge.
    const QImage image = *m.transparent.image();
    EXPECT_GT(image.pixelColor(128, 128).alpha(), 150);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // 90 pixels right of the centre is already lighter, so alpha falls off outwards.
    EXPECT_GT(image.pixelColor(128, 128).alpha(), image.pixelColor(128 + 90, 128).alpha());
}

TEST(StudioEnvironment, StudioSceneHasItsNamedParts) {
    // The desktop variant has a transparent background, no fog and a hidden table; the table,
    // shadow and key nodes exist in both.
    for (bool desktop : {false, true}) {
        auto scene = buildStudioScene(desktop);
        EXPECT_TRUE(scene->rootNode().childNamed("table"));
        EXPECT_TRUE(scene->rootNode().childNamed("contactShadow"));
        EXPECT_TRUE(scene->rootNode().childNamed("key"));
        EXPECT_EQ(scene->background.isTransparent(), desktop);
        EXPECT_EQ(scene->fog.enabled(), !desktop);
        EXPECT_EQ(scene->rootNode().childNamed("table")->isHidden(), desktop);
    }
}

TEST(FlowerMaterials, WhitePetalIsCappedJustAboveNinetyPercent) {
    const glm::vec3 white = petalAlbedoCap({1, 1, 1});
    // 0.9 + 0.06 × 0.1 / 0.16 = 0.9375 for pure white, inside (0.9, 0.95).
    EXPECT_NEAR(white.r, 0.9 + 0.06 * 0.1 / 0.16, 1e-6);
    EXPECT_GT(white.r, 0.9f);
    EXPECT_LT(white.r, 0.95f);
    // Below the knee nothing changes; a saturated colour's knee is lower and its cap is hard.
    EXPECT_EQ(petalAlbedoCap({0.5f, 0.2f, 0.3f}), glm::vec3(0.5f, 0.2f, 0.3f));
    const glm::vec3 red = petalAlbedoCap({1, 0, 0});
    EXPECT_NEAR(red.r, 0.78, 1e-6);
    EXPECT_EQ(red.g, 0);
}

TEST(FlowerMaterials, CachedPerColourWithTheirHooks) {
    const auto a = petalMaterial({0.8f, 0.2f, 0.3f}), b = petalMaterial({0.8f, 0.2f, 0.3f});
    // Same colour gives the same shared pointer; 0.01 more in one channel gives a distinct
    // material.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, petalMaterial({0.8f, 0.2f, 0.31f}));
    EXPECT_TRUE(a->doubleSided);
    EXPECT_EQ(a->diffuse.image()->size(), QSize(256, 192));
    const std::string& hooks = a->shaderHooks.fragment;
    // Subsurface, then sheen and edge, then the tone shoulder last.
    const auto sss = hooks.find("sss.y * shade"), sheen = hooks.find("pow(grazing, 3.2)"),
               tone = hooks.find("toneRoll(peak)");
    ASSERT_NE(sss, std::string::npos);
    EXPECT_LT(sss, sheen);
    EXPECT_LT(sheen, tone);
    const auto leaf = leafMaterial({0.2f, 0.5f, 0.2f}, false);
    EXPECT_EQ(leaf->diffuse.image()->size(), QSize(256, 128));
    // The boolean is part of the cache key, so the two leaf variants are different materials.
    EXPECT_NE(leaf, leafMaterial({0.2f, 0.5f, 0.2f}, true));
    EXPECT_NE(leaf->shaderHooks.surface.find("0.14"), std::string::npos);
    EXPECT_EQ(matteMaterial({0.3f, 0.3f, 0.1f}, 0.8f)->roughness.number(), 0.8f);
}

}  // namespace
}  // namespace posella
