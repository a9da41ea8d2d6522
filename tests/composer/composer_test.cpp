/*
 * Tests the composer in two layers: card avoidance, slot relaxation and dome sizing are checked
 * against hand-worked figures, then whole builds are checked. The whole-build tests cover
 * determinism within a process and across a fork, recorded checksums, the scene tree's named
 * parts, and the diagnostic and audit lines. Several tests replay the arrangement generator from
 * the recipe seed to predict the composer's first draws, so they depend on the order in which the
 * composer takes draws from that generator. meshChecksums turns a built tree into comparable
 * lines. The build's second argument is true only in the desktop-petals test.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "composer/composer.h"
#include "composer/composer_checks.h"
#include "composer/stem_router.h"
#include "geometry/split_mix64.h"
#include "scene/material.h"

namespace posella {
namespace {

using testing::childNames;
using testing::meshChecksums;

constexpr float pi = std::numbers::pi_v<float>;

// Fills a recipe field by field; tint and occasion default to clear and none, so most tests pass
// only the first four.
PosellaRecipe recipeOf(uint32_t seed, int64_t styleID, int64_t flowers, VaseStyle vase,
                       GlassTint tint = GlassTint::clear, Occasion occasion = Occasion::none) {
    PosellaRecipe r;
    r.seed = seed;
    r.styleID = styleID;
    r.flowerCount = flowers;
    r.vaseStyle = vase;
    r.tint = tint;
    r.occasion = occasion;
    return r;
}

// Returns the unsigned gap between two angles, in [0, π]. fmod keeps the sign of a negative input,
// hence the correction. Example: a = 0.1 and b = 2π − 0.1 give fmod(0.2 − π) = 0.2 − π, plus 2π is
// π + 0.2, so the result is 0.2.
float angularDistance(float a, float b) {
    float d = std::fmod(a - b + pi, 2.0f * pi);
    if (d < 0) d += 2.0f * pi;
    return std::fabs(d - pi);
}

// --- card avoidance and relaxation -------------------------------------------------------------

TEST(AvoidCards, RemapsOnlyInsideTheBandInFrontOfASeat) {
    // Each case is an input angle, a slot width and the angle avoidCards must return.
    struct Case {
        float angle, width, expected;
    };
    const float c0 = cardSeatAzimuths[0];
    // The expectations encode the remap. With g = 0.75·width, an angle at offset d < 1.15 from a
    // seat moves to offset g + (1.15 − g)·d/1.15 on the same side; outside that band, as at 1.2,
    // it is unchanged. For d = 0.5 and width 1 this gives 0.75 + 0.4·0.5/1.15 ≈ 0.924.
    const Case cases[] = {
        {c0 + 0.3f, 0.0f, c0 + 0.3f},                              // no width: unchanged
        {c0 + 0.3f, 1e-5f, c0 + 0.3f},                             // 0.75 × width ≤ 1e-5
        {c0 + 1.2f, 1.0f, c0 + 1.2f},                              // outside the band
        {c0, 1.0f, c0 + 0.75f},                                    // on the seat: pushed to g
        {c0 - 0.5f, 1.0f, c0 - (0.75f + 0.4f * 0.5f / 1.15f)},     // sign kept
        {c0 + 0.5f, 0.5f, c0 + (0.375f + 0.775f * 0.5f / 1.15f)},  // g = 0.375
    };
    for (const Case& c : cases)
        EXPECT_NEAR(avoidCards(c.angle, c.width), c.expected, 1e-5f)
            << "angle " << c.angle << " width " << c.width;
}

TEST(AvoidCards, ASlotAtRatioOneKeepsThreeQuartersOfARadianFromEachSeat) {
    // Sweeps 3600 angles, one every 0.1°, over a full turn. At width 1 each result must clear
    // every seat by at least 0.75 rad, the smallest offset the remap yields.
    for (int i = 0; i < 3600; ++i) {
        const float angle = -pi + 2.0f * pi * float(i) / 3600.0f;
        const float moved = avoidCards(angle, 1.0f);
        for (float seat : cardSeatAzimuths)
            EXPECT_GE(angularDistance(moved, seat), 0.75f - 1e-5f) << "angle " << angle;
    }
}

TEST(Relax, PushesOverlappingSlotsApartByHalfTheOverlapEach) {
    std::vector<Slot> places(2);
    places[0].position = {0, 1, 0};
    places[1].position = {0.02f, 1, 0};
    places[0].radius = places[1].radius = 0.04f;  // wanted 0.0624 apart
    // The third argument is a floor height; 0 lies below both slots at y = 1, so only the push
    // acts here.
    relax(places, 1, 0.0f);
    // The overlap is 0.0624 − 0.02 = 0.0424. One pass moves each slot half of it along the line
    // between them, giving −0.0212 and 0.02 + 0.0212 = 0.0412.
    EXPECT_NEAR(places[0].position.x, -0.0212f, 1e-6f);
    EXPECT_NEAR(places[1].position.x, 0.0412f, 1e-6f);
    relax(places, 5, 0.0f);  // already apart: nothing moves
    EXPECT_NEAR(places[1].position.x - places[0].position.x, 0.0624f, 1e-6f);
}

TEST(Relax, LiftsABloomBelowTheFloorToFloorPlusRadiusTimesItsLean) {
    std::vector<Slot> places(1);
    places[0].position = {0.01f, 0.10f, 0};
    places[0].direction = glm::normalize(glm::vec3(0.6f, 0.8f, 0));
    places[0].radius = 0.04f;
    // The slot starts at y 0.10, under the floor 0.164. It must end at 0.164 + 0.04·(1 − 0.3·0.8)
    // = 0.1944, where 0.8 is its direction's y component.
    relax(places, 22, 0.164f);
    EXPECT_FLOAT_EQ(places[0].position.y, 0.164f + 0.04f * (1.0f - 0.3f * 0.8f));
    // Two coincident places are left where they are (no direction to push along).
    std::vector<Slot> same(2);
    same[0].radius = same[1].radius = 0.03f;
    // Both slots keep the same default position, and the floor at −1 keeps the lift out of the
    // way, so only the push is under test.
    relax(same, 3, -1.0f);
    EXPECT_EQ(same[0].position, same[1].position);
}

TEST(Dome, FullnessRadiusAndHeightOfTheRomanceStyle) {
    // Rose and peony focal (means 0.042, 0.055), ranunculus and rose accents (0.030, 0.042).
    const Dome dome = domeFor(style(0), 17);
    // 0.0485 and 0.036 are the means of the focal and accent sizes named above. The weighted sum
    // is about 0.0399972, so F ≈ 0.99993, just under the cap of 1. The radius is then 0.0928·F and
    // the height 0.0923·F.
    const float F = std::min((0.0485f * 0.42f + 0.036f * 0.5452f) / 0.04f, 1.0f);
    EXPECT_NEAR(dome.fullness, F, 1e-6f);
    EXPECT_NEAR(dome.radius, (0.0024f * 17 + 0.052f) * F, 1e-6f);
    EXPECT_NEAR(dome.height, (0.0019f * 17 + 0.06f) * F, 1e-6f);
}

// --- whole builds ------------------------------------------------------------------------------

TEST(ComposerBuild, FirstFocalSlotFollowsTheFirstDraws) {
    const PosellaRecipe recipe = recipeOf(4242, 1, 14, VaseStyle::glassTaper);
    const PosellaContents contents = PosellaComposer::build(recipe, false, true);
    // Replays the composer's generator from the seed; its first unit draw, scaled to a full turn,
    // is the first focal azimuth before card avoidance.
    SplitMix64 g = arrangementGenerator(recipe.seed);
    const float theta0 = 2.0f * pi * g.unit();
    // The shuffle of 14 colours draws at least 13 times; slot 0's own draws follow it, so
    // only its azimuth (before relaxation moves nothing about it) is checked against θ0.
    const Dome dome = domeFor(style(1), 14);
    const Slot& slot = contents.focalSlots.at(0);
    const float ratio = std::clamp(
        std::sqrt(slot.position.x * slot.position.x + slot.position.z * slot.position.z) /
            dome.radius,
        0.0f, 1.0f);
    // Relaxation can move the slot, so compare the recorded azimuth with avoidance of θ0
    // for the band of ratios it may have had.
    bool matched = false;
    // Tries widths r² for r from 0 to 1 in steps of 0.001, and accepts any that maps θ0 onto the
    // recorded azimuth. The ratio computed above is only reported in the failure message.
    for (float r = 0.0f; r <= 1.0f; r += 0.001f)
        if (std::fabs(avoidCards(theta0, r * r) - slot.azimuth) < 1e-5f) matched = true;
    EXPECT_TRUE(matched) << "azimuth " << slot.azimuth << " θ0 " << theta0 << " ratio " << ratio;
    EXPECT_EQ(contents.stemCount, 14 + 14 + 10);  // max(Int(14.7), 8), max(Int(10.08), 9)
}

TEST(ComposerBuild, TheSameRecipeBuildsTheSameArrangementTwice) {
    const PosellaRecipe recipe =
        recipeOf(987654, 2, 19, VaseStyle::glassBubble, GlassTint::sea, Occasion::birthday);
    // Two builds in one process must agree in slots, colours, inventory, audit, triangle estimate
    // and every mesh checksum, so nothing a build uses may carry over into the next call.
    const PosellaContents a = PosellaComposer::build(recipe, false, true);
    const PosellaContents b = PosellaComposer::build(recipe, false, true);
    EXPECT_EQ(a.focalSlots, b.focalSlots);
    EXPECT_EQ(a.focalKinds, b.focalKinds);
    EXPECT_EQ(a.focalColors, b.focalColors);
    EXPECT_EQ(a.accentSlots, b.accentSlots);
    EXPECT_EQ(a.fillerSlots, b.fillerSlots);
    EXPECT_EQ(a.audit, b.audit);
    EXPECT_EQ(a.inventory, b.inventory);
    EXPECT_EQ(a.triangleEstimate, b.triangleEstimate);
    EXPECT_EQ(meshChecksums(*a.root), meshChecksums(*b.root));
}

TEST(ComposerBuild, AnotherProcessBuildsTheSameMeshes) {
    const PosellaRecipe recipe = recipeOf(31337, 4, 23, VaseStyle::stoneCylinder);
    std::string mine;
    for (const auto& line : meshChecksums(*PosellaComposer::build(recipe, false, true).root))
        mine += line + "\n";

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The child builds and writes its lines, then leaves through _exit. That skips exit handlers
    // and static destructors, so the child runs none of the test framework's teardown. Exit code 3
    // reports a failed write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        std::string theirs;
        for (const auto& line : meshChecksums(*PosellaComposer::build(recipe, false, true).root))
            theirs += line + "\n";
        size_t written = 0;
        while (written < theirs.size()) {
            const ssize_t n = write(pipeEnds[1], theirs.data() + written, theirs.size() - written);
            if (n <= 0) _exit(3);
            written += size_t(n);
        }
        _exit(0);
    }
    // The parent closes its write end so that read returns 0 once the child's end closes on exit;
    // it reads until then.
    close(pipeEnds[1]);
    std::string theirs;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) theirs.append(buffer, size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that crashed or could not write fails here, before the texts are compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mine, theirs);
}

// Everything but the blooms (the vase, stems, foliage, fallen petals and the cards, with their
// transforms) keeps its recorded bits: a gift code must rebuild the same arrangement after any
// change that is only meant to make the build faster. The blooms have sums of their own in the
// flower head tests.
TEST(ComposerBuild, TheArrangementAroundTheBloomsKeepsItsBits) {
    struct Case {
        PosellaRecipe recipe;
        uint64_t sum;
    };
    // Each case pairs a recipe with its recorded FNV-1a sum over the non-bloom checksum lines.
    const Case cases[] = {
        {recipeOf(123456, 0, 26, VaseStyle::glassTaper, GlassTint::clear, Occasion::birthday),
         0x83243d96c55bd221ull},
        {recipeOf(8080, 3, 9, VaseStyle::ceramicBulb, GlassTint::rose, Occasion::sympathy),
         0x1872e2030abe7c9eull},
        {recipeOf(4242, 5, 17, VaseStyle::stoneCylinder), 0xb256dd69e14bb197ull},
        {recipeOf(77, 1, 40, VaseStyle::glassBubble, GlassTint::amber, Occasion::love),
         0xfb04f71055b8b824ull},
    };
    for (const Case& c : cases) {
        std::string lines;
        for (const std::string& line :
             meshChecksums(*PosellaComposer::build(c.recipe, false, true).root))
            if (line.find("/blooms/") == std::string::npos) lines += line + "\n";
        const uint64_t sum = testing::fnv(lines.data(), lines.size());
        EXPECT_EQ(sum, c.sum) << c.recipe.seed << std::hex << " 0x" << sum;
    }
}

TEST(ComposerBuild, ChangingOnlyTheTintChangesNoSlotAndNoMeshButTheVaseMaterials) {
    const PosellaRecipe clear = recipeOf(555, 0, 18, VaseStyle::glassTaper, GlassTint::clear);
    PosellaRecipe amber = clear;
    amber.tint = GlassTint::amber;
    // The two recipes differ only in tint.
    const PosellaContents a = PosellaComposer::build(clear, false, true);
    const PosellaContents b = PosellaComposer::build(amber, false, true);
    EXPECT_EQ(a.focalSlots, b.focalSlots);
    EXPECT_EQ(a.focalColors, b.focalColors);
    EXPECT_EQ(a.accentSlots, b.accentSlots);
    EXPECT_EQ(meshChecksums(*a.root), meshChecksums(*b.root));
    EXPECT_EQ(a.bundleRadius, b.bundleRadius);
    // The glass differs; the petals and leaves share the very same materials.
    auto firstMaterial = [](const Node& root, const char* name) {
        const Node* node = root.childNamed(name);
        return node && node->geometry && !node->geometry->materials.empty()
                   ? node->geometry->materials.front()
                   : nullptr;
    };
    EXPECT_NE(firstMaterial(*a.root, "glass.transmission")->shaderArguments,
              firstMaterial(*b.root, "glass.transmission")->shaderArguments);
    // These are pointer comparisons: foliage and petals must use the very same material objects in
    // both builds, not equal copies.
    EXPECT_EQ(firstMaterial(*a.root, "foliage.0"), firstMaterial(*b.root, "foliage.0"));
    EXPECT_EQ(firstMaterial(*a.root, "petals.outer"), firstMaterial(*b.root, "petals.outer"));
}

TEST(ComposerBuild, NoFlowersStillBuildsEightAccentsAndNineFillers) {
    const PosellaRecipe recipe = recipeOf(77, 3, 0, VaseStyle::ceramicBulb);
    const PosellaContents contents = PosellaComposer::build(recipe, false, true);
    EXPECT_TRUE(contents.focalSlots.empty());
    EXPECT_TRUE(contents.headNodes.empty());
    EXPECT_TRUE(contents.inventory.empty());
    EXPECT_EQ(contents.accentSlots.size(), 8u);
    EXPECT_EQ(contents.fillerSlots.size(), 9u);
    // The 17 stems are the 8 accents plus the 9 fillers; there are no focal stems.
    EXPECT_EQ(contents.stemCount, 17);
    EXPECT_TRUE(contents.root->childNamed("blooms")->children().empty());
    // The first "blooms" in the audit line must be where "blooms 0 belowRim 0" begins, meaning
    // zero blooms and none below the rim.
    EXPECT_EQ(contents.audit.line().find("blooms 0 belowRim 0"),
              contents.audit.line().find("blooms"));

    // The shuffle drew nothing: the first accent slot's radial draw is the second draw of the
    // generator (after θ0).
    SplitMix64 g = arrangementGenerator(recipe.seed);
    const float theta0 = 2.0f * pi * g.unit();
    const float u1 = g.unit();
    const Dome dome = domeFor(style(3), 0);
    // Accent 0 of 8 sits at (0 + 0.5)/8 along the radial spread, jittered by ±10% through u1, in a
    // dome sized for zero flowers.
    const float r =
        dome.radius * (0.44f * std::sqrt(0.5f / 8.0f) + 0.48f) * (1.0f + 0.2f * u1 - 0.1f);
    const Slot& first = contents.accentSlots.front();
    EXPECT_NEAR(std::hypot(first.position.x, first.position.z), r, 1e-6f);
    // The ratio is taken against 1.15 times the dome radius and clamped to [0, 1]; the azimuth
    // passed to avoidance is θ0 turned by 1.1.
    const float ratio = std::clamp(r / (1.15f * dome.radius), 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(first.azimuth, avoidCards(theta0 + 1.1f, ratio));
}

TEST(ComposerBuild, FillersKeepTheCardGapsOpen) {
    // Fillers are laid out at width 1, as a slot at ratio 1.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        const PosellaContents contents = PosellaComposer::build(
            recipeOf(seed, seed % 5, 26, VaseStyle::glassTaper), false, true);
        // Every filler must clear every card seat by 0.75 rad, the offset that a width-1 slot is
        // pushed to.
        for (const Slot& slot : contents.fillerSlots)
            for (float seat : cardSeatAzimuths)
                EXPECT_GE(angularDistance(slot.azimuth, seat), 0.75f - 1e-5f);
    }
}

TEST(ComposerBuild, EveryBloomSitsAtLeastItsLiftAboveTheRim) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        const PosellaContents contents =
            PosellaComposer::build(recipeOf(seed, 1, 26, VaseStyle::ceramicBulb), false, true);
        const float rim = contents.vaseHeight;
        int lifted = 0;
        for (const Slot& slot : contents.focalSlots) {
            // This is the lift relax applies: rim plus radius times (1 − 0.3·direction.y). Every
            // bloom must sit at or above it.
            const float floor = rim + slot.radius * (1.0f - 0.3f * slot.direction.y);
            EXPECT_GE(slot.position.y, floor - 1e-6f);
            // Counts the blooms resting on that floor to within 1e-6.
            if (std::fabs(slot.position.y - floor) < 1e-6f) ++lifted;
        }
        // Sunk and outer blooms do reach the floor; the lift is exercised, not idle.
        EXPECT_GT(lifted, 0) << "seed " << seed;
    }
}

// A tree case gives the vase, the occasion, and whether the vase is glass; the glass flag drives
// every water-related expectation.
struct TreeCase {
    VaseStyle vase;
    Occasion occasion;
    bool glass;
};

class ComposerTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ComposerTree, HoldsTheNamedParts) {
    const TreeCase& c = GetParam();
    const PosellaContents contents = PosellaComposer::build(
        recipeOf(2024, 0, 17, c.vase, GlassTint::rose, c.occasion), false, true);
    const Node& root = *contents.root;
    EXPECT_EQ(root.name(), "posella");
    const std::vector<std::string> names = childNames(root);
    for (const char* name :
         {"vase", "blooms", "foliage.0", "foliage.1", "foliage.2", "foliage.3", "foliage.4",
          "foliage.5", "foliage.stemLeaves", "fallenPetals", "placard"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    // Glass vases add five submerged stem nodes, a waterline, a positive bundle radius and a water
    // surface node. Opaque vases have none of these.
    EXPECT_EQ(std::count(names.begin(), names.end(), "stems.submerged"), c.glass ? 5 : 0);
    EXPECT_EQ(contents.waterline.has_value(), c.glass);
    EXPECT_EQ(contents.bundleRadius > 0.0f, c.glass);
    EXPECT_EQ(root.childNamed("glass.waterSurface") != nullptr, c.glass);
    if (c.glass) {
        // The water surface sees the bundle as its bore.
        const auto& material = root.childNamed("glass.waterSurface")->geometry->materials.front();
        const glm::vec3 bore = std::get<glm::vec3>(material->shaderArguments.at("bore"));
        // bore.z is the bundle radius, floored at 0.004.
        EXPECT_FLOAT_EQ(bore.z, std::max(contents.bundleRadius, 0.004f));
    }
    // The card group always exists with both cards; hidden when there is no occasion.
    const Node* placard = root.childNamed("placard", false);
    ASSERT_NE(placard, nullptr);
    EXPECT_EQ(placard->isHidden(), c.occasion == Occasion::none);
    EXPECT_NE(placard->childNamed("placard0"), nullptr);
    EXPECT_NE(placard->childNamed("placard1"), nullptr);
    EXPECT_FALSE(contents.cardObstacles.blooms.empty());
    // Card obstacles come in pairs: each stem sphere has a matching segment.
    EXPECT_EQ(contents.cardObstacles.stemSpheres.size(),
              contents.cardObstacles.stemSegments.size());
    // Every bloom is a head node under "blooms", in slot order.
    ASSERT_EQ(contents.headNodes.size(), 17u);
    // Head nodes follow focal slot order one to one, so index i in both lists is the same bloom.
    for (size_t i = 0; i < contents.headNodes.size(); ++i) {
        EXPECT_EQ(contents.headNodes[i]->parent(), root.childNamed("blooms"));
        EXPECT_EQ(contents.headNodes[i]->position(), contents.focalSlots[i].position);
    }
    int counted = 0;
    for (const InventoryItem& item : contents.inventory) counted += item.count;
    // The inventory counts add up to the recipe's 17 flowers.
    EXPECT_EQ(counted, 17);
    EXPECT_GE(contents.topY, contents.vaseHeight + 0.15f);
    EXPECT_GT(contents.widestRadius, contents.vaseRadius);
    EXPECT_GT(contents.triangleEstimate, 0);
    // Fallen petals draw late and write no depth.
    const Node* petals = root.childNamed("fallenPetals");
    EXPECT_EQ(petals->renderingOrder(), 20);
    EXPECT_FALSE(petals->castsShadow());
    EXPECT_FALSE(petals->geometry->materials.front()->writesToDepthBuffer);
}

// Four vase styles, two glass and two opaque, each with or without an occasion.
INSTANTIATE_TEST_SUITE_P(
    Vases, ComposerTree,
    ::testing::Values(TreeCase{VaseStyle::glassTaper, Occasion::none, true},
                      TreeCase{VaseStyle::ceramicBulb, Occasion::love, false},
                      TreeCase{VaseStyle::stoneCylinder, Occasion::none, false},
                      TreeCase{VaseStyle::glassBubble, Occasion::getWell, true}));

TEST(ComposerBuild, TheSingleLayoutSeatsOneCard) {
    const PosellaContents contents = PosellaComposer::build(
        recipeOf(8, 3, 15, VaseStyle::stoneCylinder, GlassTint::clear, Occasion::thankYou), false,
        true, PlacardBuilder::Layout::single);
    const Node* placard = contents.root->childNamed("placard", false);
    ASSERT_NE(placard, nullptr);
    EXPECT_NE(placard->childNamed("placard0"), nullptr);
    // The single layout seats only placard0.
    EXPECT_EQ(placard->childNamed("placard1"), nullptr);
}

TEST(ComposerBuild, DesktopPetalsCastShadows) {
    const PosellaContents contents =
        PosellaComposer::build(recipeOf(9, 2, 9, VaseStyle::glassTaper), true, true);
    // With the second argument true, fallen petals cast shadows, unlike the false builds in the
    // tree test.
    EXPECT_TRUE(contents.root->childNamed("fallenPetals")->castsShadow());
}

TEST(ComposerBuild, DiagnosticLinesNameTheBundleFoliageAndAudit) {
    const PosellaContents contents =
        PosellaComposer::build(recipeOf(3, 1, 12, VaseStyle::glassTaper), false, true);
    const auto& lines = contents.diagnostics;
    ASSERT_GE(lines.size(), 4u);
    // rfind(prefix, 0) == 0 tests for a prefix. The order is BUNDLE, then FOLIAGE, then any
    // PLACARD lines, with the audit line last.
    EXPECT_EQ(lines[0].rfind("BUNDLE floorR ", 0), 0u);
    EXPECT_NE(lines[0].find(" waterline 0.09512 "), std::string::npos);
    EXPECT_EQ(lines[1].rfind("FOLIAGE leaves ", 0), 0u);
    EXPECT_NE(lines[1].find(" barrenSprigs "), std::string::npos);
    // The card seating's lines come between them and the audit.
    for (size_t i = 2; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("PLACARD", 0), 0u);
    EXPECT_EQ(lines.back(), contents.audit.line());
}

TEST(PosellaAudit, LineFormatsEveryFigure) {
    PosellaAudit audit;
    audit.rimY = 0.164f;
    audit.waterline = 0.09512f;
    audit.floorY = 0.0099f;
    audit.headDrops = {0.01f, -0.001f, -0.0001f};
    audit.bloomWallBite = -0.0086f;
    audit.stemsThroughWall = 2;
    audit.stemWallBite = 0.0003f;
    audit.stemBow = 0.0123f;
    audit.stemSway = 0.0456f;
    // Figures print with four decimals. Of the three head drops only −0.001 counts as below the
    // rim, so −0.0001 falls inside a tolerance. worstBite carries an explicit sign.
    EXPECT_EQ(audit.line(),
              "AUDIT rim 0.1640 water 0.0951 floor 0.0099 | blooms 3 belowRim 1 worstDrop -0.0010 "
              "wallBite -0.0086 | stems throughWall 2 worstBite +0.0003 bow 0.0123 sway 0.0456");
}

TEST(StemRouter, TakesEightDrawsAndEndsAtTheHead) {
    const Vase vase = buildVase(VaseStyle::glassTaper, GlassTint::clear, false, 0.0f);
    // The router sees only the vase's interior measures and its wall function.
    const VaseInterior interior{vase.height, vase.neckRadius, vase.floorY, vase.waterline,
                                vase.wallAt};
    StemRequest request;
    request.azimuth = 0.4f;
    request.radius = 0.003f;
    request.headEndRadius = 0.006f;
    request.bundleBase = 0.018f;
    request.headPosition = {0.05f, 0.23f, 0.02f};
    request.headDirection = glm::normalize(glm::vec3(0.3f, 1.0f, 0.1f));
    SplitMix64 generator(99);
    const uint64_t before = generator.state;
    const StemPath path = routeStem(request, interior, generator);
    // Each draw advances the state by one fixed increment, so this shows the router took exactly
    // eight draws.
    EXPECT_EQ(generator.state, before + 8 * SplitMix64::increment);
    // 21 routed points, two at the refraction break, 16 in the bow.
    EXPECT_EQ(path.points.size(), 21u + 2u + 16u);
    EXPECT_EQ(path.lastSegmentStart, 22);
    // The path ends short of the head centre by the head end radius, measured back along the head
    // direction.
    const glm::vec3 end = request.headPosition - 0.006f * request.headDirection;
    EXPECT_NEAR(glm::length(path.points.back() - end), 0.0f, 1e-6f);
    // The break rings straddle the waterline.
    int nearBreak = 0;
    for (const glm::vec3& p : path.points)
        if (std::fabs(std::fabs(p.y - *vase.waterline) - 0.0007f) < 1e-6f) ++nearBreak;
    EXPECT_EQ(nearBreak, 2);
    // The tube thins from 0.89 r at the foot to 0.64 r at the head.
    EXPECT_FLOAT_EQ(path.radiusAt(0.0f), 0.89f * 0.003f);
    EXPECT_FLOAT_EQ(path.radiusAt(1.0f), 0.64f * 0.003f);
    // The foot ring is a whole multiple of the sides.
    const int sides = stemSides(0.89f * 0.003f, 1.0f);
    EXPECT_EQ(stemFootSides(path, sides) % sides, 0);
    EXPECT_LE(stemFootSides(path, sides), 48);
}

}  // namespace
}  // namespace posella
