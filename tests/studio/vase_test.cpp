/*
 * Checks the vase geometry and its glass materials. Each style's radius profile is a spline
 * through fixed heights. Wall thickness, the closed lathe outline, the water body and surface, and
 * the revolved meshes all derive from that profile. buildVase assembles them into named
 * transparent layers with set rendering orders. Tints feed derived ceramic, stone, water and
 * strength values, and applyTint must leave an existing tree with the materials that a fresh build
 * at the new tint has.
 */
#include "studio/vase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include <glm/geometric.hpp>

#include "studio/glass_materials.h"

namespace posella {
namespace {

// The glass taper's expected radii at the 16 entries of vaseProfileHeights; the last two are
// equal, so the profile ends level.
const std::array<double, 16> taperRadii{0.0505, 0.0521, 0.0538, 0.0558, 0.0581, 0.0604,
                                        0.0627, 0.0651, 0.0673, 0.0693, 0.0710, 0.0724,
                                        0.0734, 0.0741, 0.0745, 0.0745};

TEST(VaseProfile, SplinePassesThroughItsPointsWithNaturalEnds) {
    const VaseProfile& taper = VaseProfile::forStyle(VaseStyle::glassTaper);
    // radius takes a parameter from 0 at the foot to 1 at the rim and must hit every knot within
    // 1e-7.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(taper.radius(float(vaseProfileHeights[i])), taperRadii[i], 1e-7) << i;
    // Zero second derivative at the ends: the curve is straight there to second order.
    for (double t : {0.0, 1.0}) {
        // Steps inward from each end by 0.001: forwards from 0, backwards from 1.
        const double h = 1e-3, s = t == 0 ? 1 : -1;
        const double r0 = taper.radius(float(t)), r1 = taper.radius(float(t + s * h)),
                     r2 = taper.radius(float(t + 2 * s * h));
        // The second difference (r2 − 2 r1 + r0) / h² approximates the second derivative; 0.05 is
        // the allowed residue.
        EXPECT_NEAR((r2 - 2 * r1 + r0) / (h * h), 0.0, 0.05) << t;
    }
    // Parameters outside [0, 1] clamp to the end radii.
    EXPECT_EQ(taper.radius(-1), taper.radius(0));
    EXPECT_EQ(taper.radius(2), taper.radius(1));
}

TEST(VaseProfile, WallAtTheFootAndTheRim) {
    for (VaseStyle style : allVaseStyles) {
        const VaseProfile& p = VaseProfile::forStyle(style);
        // wallAt takes a height from 0 to height(); at the foot the outer surface sits 0.0038
        // inside the profile radius.
        const auto foot = p.wallAt(0);
        EXPECT_FLOAT_EQ(foot.outer, p.radius(0) - 0.0038f);
        EXPECT_EQ(foot.height, p.height());
        const auto rim = p.wallAt(p.height());
        EXPECT_FLOAT_EQ(rim.outer, p.radius(1));
        EXPECT_FLOAT_EQ(rim.inner, p.radius(1) - p.wall());
        // Outside that height range wallAt returns zero radii.
        EXPECT_EQ(p.wallAt(-0.001f).outer, 0);
        EXPECT_EQ(p.wallAt(p.height() + 0.001f).inner, 0);
        // A sweep in steps of 0.001: the bore stays at least 0.004 wide and the wall keeps a
        // positive thickness.
        for (float y = 0; y <= p.height(); y += 0.001f) {
            const auto w = p.wallAt(y);
            EXPECT_GE(w.inner, 0.004f);
            EXPECT_GT(w.outer, w.inner) << y;
        }
    }
}

TEST(VaseProfile, LatheProfileRunsOutUpOverAndBackToTheAxis) {
    for (VaseStyle style : allVaseStyles) {
        const VaseProfile& p = VaseProfile::forStyle(style);
        const auto lathe = p.latheProfile();
        ASSERT_GT(lathe.size(), 30u);
        // The outline starts on the axis slightly raised, drops to y = 0 at its second point and
        // ends on the axis at the inner floor, 1.8 × wall.
        EXPECT_EQ(lathe.front().x, 0);
        EXPECT_GT(lathe.front().y, 0);  // a slight push-up, never below the table
        EXPECT_LT(lathe.front().y, 0.001f);
        EXPECT_EQ(lathe[1].y, 0);
        EXPECT_EQ(lathe.back(), glm::vec2(0, p.floorY()));
        EXPECT_FLOAT_EQ(p.floorY(), 1.8f * p.wall());
        float top = 0;
        for (auto q : lathe) {
            top = std::max(top, q.y);
            EXPECT_GE(q.x, 0);
        }
        // Passing over the rim, the outline rises 0.42 × wall above height().
        EXPECT_NEAR(top, p.height() + 0.42f * p.wall(), 1e-6);
        // The foot band samples are there.
        const auto heights = p.outerHeights();
        for (int k = 0; k <= 8; ++k)
            EXPECT_TRUE(std::count(heights.begin(), heights.end(), 0.005f * float(k)) == 1) << k;
        EXPECT_TRUE(std::is_sorted(heights.begin(), heights.end()));
    }
}

TEST(Vase, RevolveSegmentsFollowTheChordRule) {
    // Results clamp into [64, 256]; a zero or negative radius takes the floor.
    EXPECT_EQ(revolveSegments(0, 1), 64);
    EXPECT_EQ(revolveSegments(-1, 1), 64);
    // 2π × 0.0745 = 0.468, divided by sqrt(8 × 0.0745 × 1.25e-5) = 0.00273, gives 171.5, rounded
    // up to 172.
    EXPECT_EQ(revolveSegments(0.0745f, 1), 172);  // ceil(2π r / sqrt(8 r 1.25e-5))
    EXPECT_EQ(revolveSegments(0.0745f, 100), 256);
    // The formula gives 20 here, which is lifted to the 64 floor.
    EXPECT_EQ(revolveSegments(0.001f, 1), 64);
    // An infinite radius takes the 256 cap.
    EXPECT_EQ(revolveSegments(INFINITY, 1), 256);
}

// Every triangle's winding agrees with its vertices' normals: the mesh faces outwards.
void expectWindingMatchesNormals(const MeshBuilder& m) {
    size_t agreeing = 0, counted = 0;
    for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
        const glm::vec3 a = m.positions[m.indices[i]], b = m.positions[m.indices[i + 1]],
                        c = m.positions[m.indices[i + 2]];
        // The right-hand cross product points to the side from which a, b, c run counterclockwise.
        const glm::vec3 face = glm::cross(b - a, c - a);
        // Zero-area triangles, as where revolved points meet on the axis, have no winding and are
        // skipped.
        if (glm::length(face) < 1e-12f) continue;
        const glm::vec3 n =
            m.normals[m.indices[i]] + m.normals[m.indices[i + 1]] + m.normals[m.indices[i + 2]];
        ++counted;
        // The sum of the three vertex normals stands for the surface direction; a positive dot
        // with the face normal counts as agreement.
        if (glm::dot(face, n) > 0) ++agreeing;
    }
    // Requiring over 100 counted triangles keeps a mostly degenerate mesh from passing vacuously.
    EXPECT_GT(counted, 100u);
    EXPECT_EQ(agreeing, counted);
}

TEST(Vase, ShellsAndWaterFaceOutwards) {
    for (VaseStyle style : allVaseStyles) {
        const VaseProfile& p = VaseProfile::forStyle(style);
        expectWindingMatchesNormals(revolveProfile(p.latheProfile(), 96));
        const WaterShape water = waterShape(p);
        expectWindingMatchesNormals(revolveProfile(water.bodyProfile, 96));
        const MeshBuilder surface = revolveProfile(water.surfaceProfile, 96);
        expectWindingMatchesNormals(surface);
        // The water surface's normals may not point down.
        for (auto n : surface.normals) EXPECT_GE(n.y, -1e-6f);  // the surface faces up
    }
}

TEST(Vase, WaterLimits) {
    for (VaseStyle style : allVaseStyles) {
        const VaseProfile& p = VaseProfile::forStyle(style);
        const WaterShape w = waterShape(p);
        EXPECT_FLOAT_EQ(w.waterline, 0.58f * p.height());
        EXPECT_GE(w.columnRadius, 0.003f);
        EXPECT_LE(w.meniscus, 0.0022f);
        // The meniscus is bounded by 0.0022 and by 6% of the column radius; a 0.02 column allows
        // at most 0.0012.
        EXPECT_LE(w.meniscus, 0.06f * w.columnRadius + 1e-9f);
        float top = 0;
        for (auto q : w.surfaceProfile) top = std::max(top, q.y);
        EXPECT_LE(top - w.waterline, 0.0022f + 1e-7f);
        for (auto q : w.bodyProfile) {
            EXPECT_GE(q.y, p.floorY());
            EXPECT_LE(q.y, w.waterline + 1e-7f);
            // The water stays inside the glass.
            EXPECT_LE(q.x, p.wallAt(q.y).inner + 1e-6f) << q.y;
        }
    }
}

TEST(Vase, GlassStylesCarryTheFourLayersAndAWaterline) {
    // Each glass layer's required rendering order: both water layers come before both glass
    // layers.
    const std::map<std::string, int> orders{{"glass.transmission", 110},
                                            {"glass.surface", 130},
                                            {"glass.water", 60},
                                            {"glass.waterSurface", 66}};
    for (VaseStyle style : allVaseStyles) {
        const Vase vase = buildVase(style, GlassTint::amber, false, 0.02f);
        ASSERT_TRUE(vase.node);
        EXPECT_EQ(vase.node->name(), "vase");
        EXPECT_GE(vase.neckRadius, 0.01f);
        EXPECT_GT(vase.maxRadius, vase.footRadius);
        EXPECT_FLOAT_EQ(vase.floorY, 1.8f * VaseProfile::forStyle(style).wall());
        // Glass styles get a waterline and all four layers, each transparent with over 100
        // triangles; other styles get no waterline and exactly one child.
        if (isGlass(style)) {
            ASSERT_TRUE(vase.waterline);
            for (const auto& [name, order] : orders) {
                const Node* n = vase.node->childNamed(name);
                ASSERT_TRUE(n) << name;
                EXPECT_EQ(n->renderingOrder(), order) << name;
                ASSERT_TRUE(n->geometry);
                EXPECT_GT(n->geometry->triangleCount(), 100u);
                EXPECT_TRUE(n->geometry->materials.at(0)->isTransparent()) << name;
            }
        } else {
            EXPECT_FALSE(vase.waterline);
            for (const auto& [name, order] : orders) EXPECT_FALSE(vase.node->childNamed(name));
            ASSERT_EQ(vase.node->children().size(), 1u);
        }
        EXPECT_EQ(vase.wallAt(vase.height).outer, VaseProfile::forStyle(style).radius(1));
    }
}

TEST(Vase, DerivedColoursAndTintStrength) {
    EXPECT_EQ(ceramicColor(GlassTint::clear), glm::vec3(222, 214, 200) / 255.0f);
    EXPECT_EQ(stoneColor(GlassTint::clear), glm::vec3(142, 131, 119) / 255.0f);
    const glm::vec3 a(0.97f, 0.74f, 0.42f), b(0.94f, 0.60f, 0.20f);
    const glm::vec3 mixed = lightMix(GlassTint::amber);
    // lightMix weights amber's endpoints a and b 55:45, and deepMix weights them 45:55.
    EXPECT_FLOAT_EQ(mixed.g, 0.55f * a.g + 0.45f * b.g);
    EXPECT_FLOAT_EQ(deepMix(GlassTint::amber).b, 0.45f * a.b + 0.55f * b.b);
    EXPECT_FLOAT_EQ(waterAbsorption(GlassTint::amber).r, b.r * 0.2816f + 0.2176f);
    // amber: s = (0.97 − 0.42) / 0.97; k = min(0.42 s + 0.2 + 0.34 × 0.03, 0.56) = 0.4483
    EXPECT_NEAR(tintStrength(GlassTint::amber), 0.42 * (0.55 / 0.97) + 0.2 + 0.34 * 0.03, 1e-6);
    // Every tint's strength stays within [0.2, 0.56].
    for (GlassTint t : allGlassTints) {
        EXPECT_GE(tintStrength(t), 0.2f);
        EXPECT_LE(tintStrength(t), 0.56f);
    }
    // Ceramic keeps the tint's hue, desaturated and brightened.
    const glm::vec3 ceramic = ceramicColor(GlassTint::cobalt);
    EXPECT_GT(ceramic.b, ceramic.r);
    // The brightest ceramic channel must exceed 0.9306, which is 0.94 × 0.99.
    EXPECT_GT(std::max({ceramic.r, ceramic.g, ceramic.b}), 0.94f * 0.99f);
}

// Two materials count as the same here when name, hooks and their arguments, diffuse colour,
// blending, lighting model and depth writes all agree.
void expectSameMaterial(const Material& a, const Material& b, const std::string& what) {
    EXPECT_EQ(a.name, b.name) << what;
    EXPECT_EQ(a.shaderHooks, b.shaderHooks) << what;
    EXPECT_EQ(a.shaderArguments, b.shaderArguments) << what;
    EXPECT_EQ(a.diffuse.color(), b.diffuse.color()) << what;
    EXPECT_EQ(a.blendMode, b.blendMode) << what;
    EXPECT_EQ(a.lightingModel, b.lightingModel) << what;
    EXPECT_EQ(a.writesToDepthBuffer, b.writesToDepthBuffer) << what;
}

TEST(Vase, TintSwitchGivesTheMaterialsOfAFreshBuild) {
    for (VaseStyle style :
         {VaseStyle::glassTaper, VaseStyle::glassBubble, VaseStyle::ceramicBulb}) {
        for (bool transparent : {false, true}) {
            Node root("posella");
            root.addChild(buildVase(style, GlassTint::clear, transparent, 0.02f).node);
            // A submerged stem node beside the clear vase holds a material of its own for the
            // retint to reach.
            Node& stems = root.addChild("stems.submerged");
            stems.geometry = std::make_shared<Geometry>();
            const glm::vec3 stemColor(0.3f, 0.5f, 0.2f);
            stems.geometry->materials = {submergedStemMaterial(style, GlassTint::clear, stemColor)};

            // Retints in place to cobalt; each named node's first material is then compared with a
            // fresh cobalt build, and names the fresh build lacks are skipped.
            applyTint(root, style, GlassTint::cobalt, transparent, 0.02f);
            const Vase fresh = buildVase(style, GlassTint::cobalt, transparent, 0.02f);
            for (const Node* n :
                 {fresh.node->childNamed("glass.transmission"),
                  fresh.node->childNamed("glass.surface"), fresh.node->childNamed("glass.water"),
                  fresh.node->childNamed("glass.waterSurface"),
                  fresh.node->childNamed("vase.shell")}) {
                if (!n) continue;
                const Node* switched = root.childNamed(n->name());
                ASSERT_TRUE(switched) << n->name();
                expectSameMaterial(*switched->geometry->materials[0], *n->geometry->materials[0],
                                   n->name());
            }
            if (isGlass(style)) {
                expectSameMaterial(*stems.geometry->materials[0],
                                   *submergedStemMaterial(style, GlassTint::cobalt, stemColor),
                                   "stems");
            }
        }
    }
}

TEST(Vase, LensFactorParsing) {
    // Only a complete number is taken; null, empty, non-numeric or trailing text gives 1, while
    // "0" parses to 0 rather than the default.
    EXPECT_EQ(parseLensFactor(nullptr), 1);
    EXPECT_EQ(parseLensFactor(""), 1);
    EXPECT_EQ(parseLensFactor("abc"), 1);
    EXPECT_EQ(parseLensFactor("1.5x"), 1);
    EXPECT_EQ(parseLensFactor("1.5"), 1.5f);
    EXPECT_EQ(parseLensFactor("0"), 0);
    const RefractionHook hook = refractionHook(VaseProfile::forStyle(VaseStyle::glassTaper));
    // The hook's geometry text embeds the taper's constants as decimal literals, bore and wall
    // with six decimals.
    EXPECT_NE(hook.geometry.find("refractBand = 0.0007"), std::string::npos);
    EXPECT_NE(hook.geometry.find("refractBore = 1.300000"), std::string::npos);
    EXPECT_NE(hook.geometry.find("refractWall = 0.260000"), std::string::npos);
}

}  // namespace
}  // namespace posella
