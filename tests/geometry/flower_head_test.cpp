#include "geometry/flower_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include <glm/geometric.hpp>

#include "geometry/blade.h"
#include "geometry/detail_scale.h"
#include "geometry/mesh_checks.h"
#include "platform/fnv1a.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/node.h"

namespace posella {
namespace {

constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;
constexpr double pi = std::numbers::pi;

// The mean head radius of each kind, as the arrangement draws them.
float meanRadius(FlowerKind kind) {
    switch (kind) {
        case FlowerKind::rose:
            return 0.042f;
        case FlowerKind::peony:
            return 0.055f;
        case FlowerKind::ranunculus:
            return 0.030f;
        case FlowerKind::tulip:
            return 0.034f;
        case FlowerKind::gerbera:
            return 0.044f;
        case FlowerKind::anemone:
            return 0.035f;
    }
    return 0.04f;
}

uint64_t drawsMade(uint64_t before, uint64_t after, int limit = 2000) {
    for (int n = 0; n <= limit; ++n) {
        if (before + static_cast<uint64_t>(n) * golden == after) return static_cast<uint64_t>(n);
    }
    return ~uint64_t{0};
}

TEST(FlowerHeadTest, EveryKindDrawsWhatItsTablesSay) {
    struct Case {
        FlowerKind kind;
        int petals;  // the sum of the whorl counts
        int centreDraws;
        int sepalDraws;
    };
    const std::vector<Case> cases = {
        {FlowerKind::rose, 3 + 5 + 7 + 9 + 11 + 13 + 8, 0, 10},
        {FlowerKind::peony, 5 + 8 + 10 + 13 + 13 + 13 + 8, 0, 10},
        {FlowerKind::ranunculus, 7 + 8 + 9 + 11 + 12 + 13, 2 * 28, 10},
        {FlowerKind::tulip, 3 + 3, 0, 0},
        {FlowerKind::gerbera, 15 + 25 + 27, 2 * 44, 10},
        {FlowerKind::anemone, 6 + 7, 0, 10},
    };
    for (const Case& c : cases) {
        int counted = 0;
        for (const Whorl& whorl : whorls(c.kind)) counted += whorl.count;
        EXPECT_EQ(counted, c.petals) << rawValue(c.kind);
        const int expected = 6 * c.petals + c.centreDraws + c.sepalDraws;
        EXPECT_EQ(headDrawCount(c.kind), expected) << rawValue(c.kind);
        for (uint64_t seed : {uint64_t{1}, uint64_t{99}}) {
            SplitMix64 generator(seed);
            const uint64_t before = generator.state;
            buildHeadMeshes(c.kind, meanRadius(c.kind), generator);
            EXPECT_EQ(drawsMade(before, generator.state), uint64_t(expected)) << rawValue(c.kind);
        }
    }
}

TEST(FlowerHeadTest, RoseDrawsThreeHundredThirtySixForPetalsThenTenForSepals) {
    // Sepal placement depends only on the draws after the petals. A peony draws 420 for its
    // petals, so a peony started 84 draws earlier reaches its sepals at the same state as the
    // rose; the two calyxes' sepals then coincide exactly, and both heads end 346 draws on.
    const SplitMix64 start(2024);
    SplitMix64 rose = start;
    const HeadMeshes roseHead = buildHeadMeshes(FlowerKind::rose, 0.042f, rose);
    SplitMix64 peony = SplitMix64::fromState(start.state - 84 * golden);
    const HeadMeshes peonyHead = buildHeadMeshes(FlowerKind::peony, 0.042f, peony);
    EXPECT_EQ(drawsMade(start.state, rose.state), 346u);
    EXPECT_EQ(rose.state, peony.state);

    // Five sepals of 11 × 7 quads close the calyx mesh.
    const size_t sepalVertices = 5 * size_t(12 * 8);
    ASSERT_GT(roseHead.calyx.vertexCount(), sepalVertices);
    const std::vector<glm::vec3> roseSepals(roseHead.calyx.positions.end() - sepalVertices,
                                            roseHead.calyx.positions.end());
    const std::vector<glm::vec3> peonySepals(peonyHead.calyx.positions.end() - sepalVertices,
                                             peonyHead.calyx.positions.end());
    EXPECT_EQ(roseSepals, peonySepals);

    // One draw fewer before the sepals moves them.
    SplitMix64 shifted = SplitMix64::fromState(start.state - 85 * golden);
    const HeadMeshes shiftedHead = buildHeadMeshes(FlowerKind::peony, 0.042f, shifted);
    const std::vector<glm::vec3> shiftedSepals(shiftedHead.calyx.positions.end() - sepalVertices,
                                               shiftedHead.calyx.positions.end());
    EXPECT_NE(roseSepals, shiftedSepals);
}

bool sameGeometry(const Node& a, const Node& b) {
    if (a.children().size() != b.children().size()) return false;
    if (a.scale() != b.scale()) return false;
    for (size_t i = 0; i < a.children().size(); ++i) {
        const Node& x = *a.children()[i];
        const Node& y = *b.children()[i];
        if (x.name() != y.name()) return false;
        if (x.geometry->positions() != y.geometry->positions() ||
            x.geometry->normals() != y.geometry->normals() ||
            x.geometry->texcoords() != y.geometry->texcoords() ||
            x.geometry->elements() != y.geometry->elements()) {
            return false;
        }
    }
    return true;
}

glm::vec4 diffuseOf(const Node& part) {
    return part.geometry->materials.at(0)->diffuse.color();
}

TEST(FlowerHeadTest, RecolouringChangesNoGeometryAndNoLaterDraw) {
    for (FlowerKind kind : allFlowerKinds) {
        SplitMix64 red(7), blue(7);
        const Color calyx = Color::fromBytes(90, 120, 60);
        const auto redHead = buildHead(kind, Color::fromBytes(200, 30, 50), calyx, 0.04f, red);
        const auto blueHead = buildHead(kind, Color::fromBytes(40, 60, 210), calyx, 0.04f, blue);
        EXPECT_TRUE(sameGeometry(*redHead, *blueHead)) << rawValue(kind);
        EXPECT_EQ(red, blue) << rawValue(kind);
        EXPECT_EQ(red.next(), blue.next());
        const Node* outer = redHead->childNamed("petals.outer");
        ASSERT_NE(outer, nullptr) << rawValue(kind);
        EXPECT_NE(diffuseOf(*outer), diffuseOf(*blueHead->childNamed("petals.outer")));
    }
}

TEST(FlowerHeadTest, PartsAndMaterialsFollowTheKind) {
    const Color petal = Color::fromBytes(220, 120, 150);
    const Color calyx = Color::fromBytes(80, 110, 60);
    struct Case {
        FlowerKind kind;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {FlowerKind::rose, {"petals.inner", "petals.outer", "centre", "calyx"}},
        {FlowerKind::peony, {"petals.inner", "petals.outer", "centre", "calyx"}},
        {FlowerKind::ranunculus, {"petals.inner", "petals.outer", "centre", "stamens", "calyx"}},
        {FlowerKind::tulip, {"petals.inner", "petals.outer", "centre", "stamens", "calyx"}},
        {FlowerKind::gerbera, {"petals.inner", "petals.outer", "centre", "stamens", "calyx"}},
        {FlowerKind::anemone, {"petals.inner", "petals.outer", "centre", "stamens", "calyx"}},
    };
    for (const Case& c : cases) {
        SplitMix64 generator(3);
        const auto head = buildHead(c.kind, petal, calyx, meanRadius(c.kind), generator);
        std::vector<std::string> names;
        for (const auto& child : head->children()) names.push_back(child->name());
        EXPECT_EQ(names, c.parts) << rawValue(c.kind);
        const HeadColors colors = headColors(c.kind, petal, calyx);
        auto expectColour = [&](const char* part, const Color& colour) {
            if (const Node* node = head->childNamed(part)) {
                const glm::vec4 diffuse = diffuseOf(*node);
                EXPECT_FLOAT_EQ(diffuse.r, float(colour.r)) << rawValue(c.kind) << " " << part;
                EXPECT_FLOAT_EQ(diffuse.g, float(colour.g)) << rawValue(c.kind) << " " << part;
                EXPECT_FLOAT_EQ(diffuse.b, float(colour.b)) << rawValue(c.kind) << " " << part;
            }
        };
        expectColour("petals.inner", colors.innerPetal);
        expectColour("petals.outer", colors.outerPetal);
        expectColour("centre", colors.centre);
        expectColour("stamens", colors.stamen);
        expectColour("calyx", colors.calyx);
        EXPECT_FLOAT_EQ(head->childNamed("centre")->geometry->materials[0]->roughness.number(),
                        0.7f);
        if (const Node* stamens = head->childNamed("stamens")) {
            EXPECT_FLOAT_EQ(stamens->geometry->materials[0]->roughness.number(), 0.85f);
        }
    }
    // The derived colours themselves.
    EXPECT_EQ(headColors(FlowerKind::rose, petal, calyx).centre, adjust(petal, 0, 1.15, 0.85));
    EXPECT_EQ(headColors(FlowerKind::rose, petal, calyx).stamen, petal);
    EXPECT_EQ(headColors(FlowerKind::ranunculus, petal, calyx).stamen,
              Color::fromBytes(239, 230, 196));
    EXPECT_EQ(headColors(FlowerKind::tulip, petal, calyx).centre, Color::fromBytes(198, 206, 132));
    EXPECT_EQ(headColors(FlowerKind::gerbera, petal, calyx).stamen, adjust(petal, 0, 1.2, 0.75));
    EXPECT_EQ(headColors(FlowerKind::anemone, petal, calyx).stamen, Color::fromBytes(42, 32, 40));
    EXPECT_EQ(headColors(FlowerKind::peony, petal, calyx).innerPetal, adjust(petal, 0, 1.12, 0.93));
    EXPECT_EQ(headColors(FlowerKind::peony, petal, calyx).calyx, adjust(calyx, 0, 1, 0.92));
}

TEST(FlowerHeadTest, MaterialsComeFromTheGivenSource) {
    int petals = 0, mattes = 0, leaves = 0;
    HeadMaterials counting{
        [&](const Color& c) {
            ++petals;
            return plainHeadMaterials().petal(c);
        },
        [&](const Color& c, float r) {
            ++mattes;
            return plainHeadMaterials().matte(c, r);
        },
        [&](const Color& c) {
            ++leaves;
            return plainHeadMaterials().leaf(c);
        },
    };
    SplitMix64 generator(5);
    buildHead(FlowerKind::anemone, Color::fromBytes(1, 2, 3), Color::fromBytes(4, 5, 6), 0.035f,
              generator, counting);
    EXPECT_EQ(petals, 2);
    EXPECT_EQ(mattes, 2);
    EXPECT_EQ(leaves, 1);
}

// FNV-1a over the bytes of every array of a head's meshes.
uint64_t checksum(const HeadMeshes& head) {
    Fnv1a h;
    for (const MeshBuilder* mesh :
         {&head.innerPetals, &head.outerPetals, &head.centre, &head.stamens, &head.calyx}) {
        h.elements(mesh->positions);
        h.elements(mesh->normals);
        h.elements(mesh->uvs);
        h.elements(mesh->indices);
    }
    h.add(head.scale);
    return h.value;
}

TEST(FlowerHeadTest, HeadsAreBitForBitReproducible) {
    for (FlowerKind kind : allFlowerKinds) {
        for (uint64_t seed : {uint64_t{11}, uint64_t{12}}) {
            SplitMix64 a(seed), b(seed);
            const HeadMeshes first = buildHeadMeshes(kind, meanRadius(kind), a);
            // Unrelated work in between must not leak into the next head.
            MeshBuilder noise;
            noise.addSphere({1, 2, 3}, 0.5f, 3.0f);
            noise.weldNormals(1e-3f);
            const HeadMeshes second = buildHeadMeshes(kind, meanRadius(kind), b);
            EXPECT_EQ(checksum(first), checksum(second)) << rawValue(kind) << " seed " << seed;
            EXPECT_TRUE(first == second) << rawValue(kind);
        }
        SplitMix64 c(11), d(12);
        EXPECT_NE(checksum(buildHeadMeshes(kind, meanRadius(kind), c)),
                  checksum(buildHeadMeshes(kind, meanRadius(kind), d)))
            << rawValue(kind);
    }
}

TEST(FlowerHeadTest, HeadsKeepTheirRecordedGeometry) {
    // Gift codes are rebuilt, never stored: a change here changes what every existing code shows,
    // so these are fixed values, a guard that the same draws keep giving the same bloom. They
    // were recorded from this implementation (the same with GCC and Clang, at -O0 and -O3
    // -march=native, and under the sanitizers; the rose, peony and ranunculus sums were
    // re-recorded with GCC when their receptacle was added, and the ranunculus, tulip, gerbera
    // and anemone sums when their rings were parted so that no petal passes through another
    // and the gerbera's eye was flattened, and the rose and peony sums when their rings were
    // wrapped round the axis for the same reason, and again when a disc under their outer rings
    // closed the gap a lower view saw). Update them only for an intended change.
    struct Case {
        FlowerKind kind;
        uint64_t sum;
    };
    const std::vector<Case> cases = {
        {FlowerKind::rose, 0xe90a8d0797ffbba9ull},
        {FlowerKind::peony, 0x097704919897f003ull},
        {FlowerKind::ranunculus, 0xa6338560ce8bb619ull},
        {FlowerKind::tulip, 0x258a2830f0223186ull},
        {FlowerKind::gerbera, 0x761829e594186813ull},
        {FlowerKind::anemone, 0xfd86be342b5c9f41ull},
    };
    for (const Case& c : cases) {
        SplitMix64 generator(11);
        EXPECT_EQ(checksum(buildHeadMeshes(c.kind, meanRadius(c.kind), generator)), c.sum)
            << rawValue(c.kind);
    }
}

// Whether the whole line through `point` along `direction` meets a triangle of the head: a line
// that meets none shows the backdrop through the bloom.
bool lineMeetsHead(const HeadMeshes& head, glm::dvec3 point, glm::dvec3 direction) {
    for (const MeshBuilder* mesh :
         {&head.innerPetals, &head.outerPetals, &head.centre, &head.stamens, &head.calyx}) {
        for (size_t k = 0; k + 2 < mesh->indices.size(); k += 3) {
            const glm::dvec3 a(mesh->positions[mesh->indices[k]]);
            const glm::dvec3 e1 = glm::dvec3(mesh->positions[mesh->indices[k + 1]]) - a;
            const glm::dvec3 e2 = glm::dvec3(mesh->positions[mesh->indices[k + 2]]) - a;
            const glm::dvec3 h = glm::cross(direction, e2);
            const double det = glm::dot(e1, h);
            if (std::fabs(det) < 1e-14) continue;
            const glm::dvec3 s = point - a;
            const double u = glm::dot(s, h) / det;
            if (u < 0.0 || u > 1.0) continue;
            const double v = glm::dot(direction, glm::cross(s, e1)) / det;
            if (v >= 0.0 && u + v <= 1.0) return true;
        }
    }
    return false;
}

TEST(FlowerHeadTest, FullBloomsHaveNoHoleUnderTheirInnerCup) {
    // A three-quarter view (the single-bloom camera's pitch of 0.95 rad) looks past the inner cup
    // into the bowl of bases and on down under the bloom; a lower view (0.5 rad, a bloom facing
    // the camera in an arrangement) looks between the rings' bases. From each side, every line
    // through a sheet across the bowl (through the axis, square to the view, from just under the
    // outermost ring's bases to just inside them, where the bloom's rim begins) must end on the
    // bloom.
    struct View {
        double pitch;
        int yawStep;
    };
    std::vector<View> views;
    for (double pitch : {0.95, 0.5})
        for (int yawStep = 0; yawStep < 4; ++yawStep) views.push_back({pitch, yawStep});
    for (FlowerKind kind : {FlowerKind::rose, FlowerKind::peony, FlowerKind::ranunculus}) {
        const double reach = whorls(kind).back().radius;
        const double floor = whorls(kind).back().y - 0.03;
        for (uint64_t seed : {uint64_t{1}, uint64_t{2}, uint64_t{9}}) {
            SplitMix64 generator(seed);
            const HeadMeshes head = buildHeadMeshes(kind, meanRadius(kind), generator);
            for (const View& view : views) {
                const double yaw = 2 * pi * (view.yawStep + 0.25) / 4;
                const glm::dvec3 direction(std::cos(view.pitch) * std::sin(yaw),
                                           -std::sin(view.pitch),
                                           std::cos(view.pitch) * std::cos(yaw));
                const glm::dvec3 across(std::cos(yaw), 0.0, -std::sin(yaw));
                int open = 0;
                for (int i = -6; i <= 6; ++i) {
                    for (int j = 0; j <= 10; ++j) {
                        const glm::dvec3 point =
                            across * (reach * i / 7) + glm::dvec3(0.0, floor + 0.03 * j, 0.0);
                        if (!lineMeetsHead(head, point, direction)) ++open;
                    }
                }
                EXPECT_EQ(open, 0) << rawValue(kind) << " seed " << seed << " pitch " << view.pitch
                                   << " yaw step " << view.yawStep;
            }
        }
    }
}

TEST(FlowerHeadTest, ZeroRadiusGivesScaleZeroAndTheMinimumCounts) {
    for (FlowerKind kind : allFlowerKinds) {
        SplitMix64 generator(8);
        const auto head = buildHead(kind, Color::fromBytes(250, 250, 250),
                                    Color::fromBytes(60, 90, 40), 0.0f, generator);
        EXPECT_EQ(head->scale(), glm::vec3(0.0f)) << rawValue(kind);

        SplitMix64 again(8);
        const HeadMeshes meshes = buildHeadMeshes(kind, 0.0f, again);
        // Petals at the minimum clamps: rows at least 14, the kind's own and the wave's; columns
        // 10, or the ruffle's count.
        const HeadConstants& constants = headConstants(kind);
        size_t petalVertices = 0;
        for (const Whorl& whorl : whorls(kind)) {
            const int rows = std::max(
                {constants.blade.rows, 14, int(std::ceil(constants.blade.waveFrequency * 6.0f))});
            const int columns =
                whorl.ruffle > 0 ? std::max(10, int(std::ceil(constants.blade.ruffleFrequency * 8)))
                                 : 10;
            petalVertices += size_t(whorl.count) * 2 * size_t(rows + 1) * size_t(columns + 1);
        }
        EXPECT_EQ(meshes.innerPetals.vertexCount() + meshes.outerPetals.vertexCount(),
                  petalVertices)
            << rawValue(kind);
        // Spheres at 4 rings and 8 segments: 45 vertices each; the centre of a full bloom is
        // its sphere and the receptacle's dome and disc under its bases.
        if (kind == FlowerKind::rose || kind == FlowerKind::peony) {
            EXPECT_EQ(meshes.centre.vertexCount(), 3 * 45u);
            EXPECT_EQ(meshes.calyx.vertexCount(), 45u + 5 * 12 * 8);
        }
        if (kind == FlowerKind::tulip) {
            // Tubes of 6 sides: 9 rings of 7 vertices and two cap centres per stamen.
            EXPECT_EQ(meshes.stamens.vertexCount(), 45u + 6 * (9 * 7 + 2));
            EXPECT_EQ(meshes.calyx.vertexCount(), 4u * 7 + 2);
        }
    }
}

TEST(FlowerHeadTest, HeadRadiusMeetsTheVisibleBloom) {
    for (FlowerKind kind : allFlowerKinds) {
        SplitMix64 generator(21);
        const float radius = meanRadius(kind);
        const HeadMeshes head = buildHeadMeshes(kind, radius, generator);
        float maxY = 0.001f, maxR = 0.001f;
        for (const MeshBuilder* mesh : {&head.innerPetals, &head.outerPetals, &head.stamens}) {
            for (const glm::vec3& p : mesh->positions) {
                maxY = std::max(maxY, p.y);
                maxR = std::max(maxR, std::hypot(p.x, p.z));
            }
        }
        EXPECT_FLOAT_EQ(head.scale * std::max(0.62f * maxY, maxR), radius) << rawValue(kind);
        // The bloom is modelled with its outer tips near 1 head unit.
        EXPECT_GT(maxR, 0.3f) << rawValue(kind);
        EXPECT_LT(maxR, 1.3f) << rawValue(kind);
    }
}

TEST(FlowerHeadTest, RanunculusCalyxIsSmaller) {
    // The ranunculus draws 416 before its sepals, the rose 336: starting the ranunculus 80 draws
    // earlier gives both the same sepal draws.
    auto calyxSize = [](FlowerKind kind) {
        SplitMix64 generator(4);
        if (kind == FlowerKind::ranunculus) generator.state -= 80 * golden;
        const HeadMeshes head = buildHeadMeshes(kind, 0.04f, generator);
        // Before the sepals: the knob sphere alone, whose extent is its diameter.
        glm::vec3 lo(1e9f), hi(-1e9f);
        const size_t knob = head.calyx.vertexCount() - 5 * 12 * 8;
        for (size_t v = 0; v < knob; ++v) {
            lo = glm::min(lo, head.calyx.positions[v]);
            hi = glm::max(hi, head.calyx.positions[v]);
        }
        glm::vec3 sepalsLo(1e9f), sepalsHi(-1e9f);
        for (size_t v = knob; v < head.calyx.vertexCount(); ++v) {
            sepalsLo = glm::min(sepalsLo, head.calyx.positions[v]);
            sepalsHi = glm::max(sepalsHi, head.calyx.positions[v]);
        }
        return std::make_pair(hi.y - lo.y, sepalsHi.y - sepalsLo.y);
    };
    const auto rose = calyxSize(FlowerKind::rose);
    const auto ranunculus = calyxSize(FlowerKind::ranunculus);
    EXPECT_NEAR(rose.first, 0.17f, 1e-6f);
    EXPECT_NEAR(ranunculus.first / rose.first, 0.48f, 1e-5f);
    // Same draws, so the sepals' heights differ by the scale alone.
    EXPECT_NEAR(ranunculus.second / rose.second, 0.48f, 1e-4f);
}

TEST(FlowerHeadTest, TulipInnerPetalsSitBetweenTheOuterOnes) {
    SplitMix64 generator(77);
    HeadProbe probe;
    buildHeadMeshes(FlowerKind::tulip, 0.034f, generator, &probe);
    ASSERT_EQ(probe.petals().size(), 6u);
    for (const HeadProbe::Petal& petal : probe.petals()) {
        // Where the petal stands: the foot of its midrib (texture (0.5, 0)), which lies on every
        // axis the petal is leaned, rolled and twisted about.
        const auto foot =
            std::find(petal.mesh.uvs.begin(), petal.mesh.uvs.end(), glm::vec2(0.5f, 0));
        ASSERT_NE(foot, petal.mesh.uvs.end());
        const glm::vec3 base = petal.mesh.positions[size_t(foot - petal.mesh.uvs.begin())];
        const double angle = std::atan2(base.x, base.z);
        const double expected = (petal.ring == 0 ? 0.0 : pi / 3) + 2 * pi * petal.index / 3;
        const double difference = std::remainder(angle - expected, 2 * pi);
        // Jitter 0.32 × ±0.1 rad.
        EXPECT_LT(std::fabs(difference), 0.033)
            << "ring " << petal.ring << " petal " << petal.index;
    }
}

TEST(FlowerHeadTest, ProbeReportsEveryRing) {
    SplitMix64 generator(1);
    HeadProbe probe;
    buildHeadMeshes(FlowerKind::anemone, 0.035f, generator, &probe);
    ASSERT_EQ(probe.petals().size(), 13u);
    const std::vector<std::string> lines = probe.report();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("  SHELL w0 r=[", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("  SHELL w1 r=[", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find(" crossing-boundary-segments="), std::string::npos);
    EXPECT_NE(lines[2].find(" petal pairs cross"), std::string::npos);
    for (const HeadProbe::Petal& petal : probe.petals()) {
        EXPECT_EQ(size_t(petal.triangles), petal.mesh.triangleCount());
        for (const glm::vec3& p : petal.mesh.positions) {
            ASSERT_TRUE(glm::all(glm::lessThanEqual(petal.boundsMin, p)));
            ASSERT_TRUE(glm::all(glm::lessThanEqual(p, petal.boundsMax)));
        }
    }
}

// A flat square petal: its two triangles and its outline.
HeadProbe::Petal squarePetal(glm::vec3 origin, glm::vec3 u, glm::vec3 v) {
    HeadProbe::Petal petal;
    const glm::vec3 normal = glm::normalize(glm::cross(u, v));
    const uint32_t a = petal.mesh.addVertex(origin, normal, {0, 0});
    const uint32_t b = petal.mesh.addVertex(origin + u, normal, {1, 0});
    const uint32_t c = petal.mesh.addVertex(origin + u + v, normal, {1, 1});
    const uint32_t d = petal.mesh.addVertex(origin + v, normal, {0, 1});
    petal.mesh.addTriangle(a, b, c);
    petal.mesh.addTriangle(a, c, d);
    petal.boundary = {origin, origin + u, origin + u + v, origin + v};
    petal.boundsMin = glm::min(origin, origin + u + v);
    petal.boundsMax = glm::max(origin, origin + u + v);
    return petal;
}

TEST(FlowerHeadTest, ProbeCountsOnlyEdgesThatPassThroughAnotherPetal) {
    struct Square {
        glm::vec3 origin, u, v;
    };
    struct Case {
        const char* name;
        std::vector<Square> squares;
        HeadProbe::Crossings expected;
    };
    const Square floor{{-1, 0, -1}, {2, 0, 0}, {0, 0, 2}};
    const std::vector<Case> cases = {
        // The upright square's two side edges each pass through the floor.
        {"upright through the floor", {floor, {{-0.5f, -1, 0}, {1, 0, 0}, {0, 2, 0}}}, {2, 1}},
        // A corner poking through: one edge of each passes through the other.
        {"corner poking through", {floor, {{0.5f, -0.5f, 0}, {1, 0, 0}, {0, 1, 0}}}, {2, 1}},
        // Two sheets welded along a shared edge, at an angle and flat: a seam is no crossing.
        {"hinged on a shared edge", {floor, {{-1, 0, 1}, {2, 0, 0}, {0, 1, 1}}}, {0, 0}},
        {"flat neighbours on a shared edge", {floor, {{-1, 0, 1}, {2, 0, 0}, {0, 0, 2}}}, {0, 0}},
        // Resting an edge on a petal, or a corner, touches without passing through.
        {"edge resting on the floor", {floor, {{-0.5f, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {0, 0}},
        {"corner touching the floor", {floor, {{0, 0, 0}, {1, 1, 0}, {0, 1, 1}}}, {0, 0}},
        // Lying over one another, however close, is how petals should meet.
        {"stacked a hair apart", {floor, {{-0.8f, 1e-4f, -0.8f}, {2, 0, 0}, {0, 0, 2}}}, {0, 0}},
        {"far apart", {floor, {{5, 5, 5}, {1, 0, 0}, {0, 1, 0}}}, {0, 0}},
        // Three petals: each crossing pair counts once.
        {"two uprights through the floor",
         {floor, {{-0.5f, -1, 0}, {1, 0, 0}, {0, 2, 0}}, {{0.8f, -1, -0.5f}, {0, 0, 1}, {0, 2, 0}}},
         {4, 2}},
    };
    for (const Case& c : cases) {
        HeadProbe probe;
        for (const Square& square : c.squares)
            probe.record(squarePetal(square.origin, square.u, square.v));
        EXPECT_EQ(probe.crossings(), c.expected)
            << c.name << ": " << probe.crossings().segments << " segments, "
            << probe.crossings().pairs << " pairs";
    }
}

// Copies of a blade turned about the upright axis `axis` in front of its base, seven of them
// 0.7 rad apart so that each reaches over several others, recorded for the probe.
HeadProbe turnedCopies(const MeshBuilder& blade, const PetalBlade& record, float axis) {
    const std::vector<glm::vec3> outline = frontOutline(blade, record.rows, record.columns);
    HeadProbe probe;
    for (int k = 0; k < 7; ++k) {
        const float angle = 0.7f * static_cast<float>(k);
        const float c = std::cos(angle), s = std::sin(angle);
        const glm::mat3 turn(glm::vec3(c, 0, -s), glm::vec3(0, 1, 0), glm::vec3(s, 0, c));
        const Affine transform{turn, glm::vec3(0, 0, axis) - turn * glm::vec3(0, 0, axis)};
        probe.record(HeadProbe::placed(blade, outline, transform, 0, k));
    }
    return probe;
}

TEST(FlowerHeadTest, WrappedPetalsTurnedRoundTheAxisNeverMeet) {
    // An upright cupped petal parted by growing round the spiral, a flat one bent back by
    // sinking, one that reaches most of the way round the axis, and a rippled, ruffled one
    // winding the other way. The plain blade placed the same way passes through its neighbours,
    // so the probe sees what the wrap prevents.
    struct Case {
        float bend, curl, ruffle;
        BladeWrap wrap;
    };
    const std::vector<Case> cases = {
        {0.3f, 1.4f, 0.01f, {0.2f, 0.4f, 0.1f, 0.0f}},
        {-0.4f, 0.7f, 0.03f, {0.35f, 1.2f, 0.0f, 0.05f}},
        {0.2f, 2.6f, 0.0f, {0.15f, 0.1f, 0.12f, 0.0f}},
        {0.5f, 0.6f, 0.1f, {0.3f, 1.0f, -0.16f, 0.0f, 0.02f}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        PetalBlade blade;
        blade.length = 0.6f;
        blade.width = 0.66f;
        blade.widthPower = 0.3f;
        blade.shapePower = 0.92f;
        blade.bend = cases[n].bend;
        blade.curl = cases[n].curl;
        blade.ruffle = cases[n].ruffle;
        blade.rows = 30;
        blade.columns = 24;
        const HeadProbe wrapped = turnedCopies(wrappedPetalBladeMesh(blade, cases[n].wrap), blade,
                                               cases[n].wrap.axisDistance);
        EXPECT_EQ(wrapped.crossings(), HeadProbe::Crossings{}) << "case " << n;

        PetalBlade plain = blade;
        plain.curl = std::min(blade.curl, 1.4f);
        const HeadProbe flat =
            turnedCopies(petalBladeMesh(plain), plain, cases[n].wrap.axisDistance);
        EXPECT_GT(flat.crossings().segments, 0) << "case " << n;
    }
}

TEST(FlowerHeadTest, UnwoundWrappedPetalRowsAreArcsAboutTheAxis) {
    // Without spiral or sinking, every row of the front sheet keeps one distance from the axis
    // and one height: the petal is a piece of a surface turned about the axis.
    PetalBlade blade;
    blade.length = 0.56f;
    blade.width = 0.7f;
    blade.bend = 0.5f;
    blade.curl = 1.2f;
    blade.rows = 20;
    blade.columns = 16;
    const float axis = 0.25f;
    const MeshBuilder mesh = wrappedPetalBladeMesh(blade, BladeWrap{axis, 0.6f, 0.0f, 0.0f, 0.0f});
    ASSERT_EQ(mesh.vertexCount(), 2u * 21u * 17u);
    for (int i = 0; i <= blade.rows; ++i) {
        const glm::vec3 first = mesh.positions[static_cast<size_t>(i * 17)];
        const float reach = std::hypot(first.x, first.z - axis);
        for (int j = 1; j <= blade.columns; ++j) {
            const glm::vec3 p = mesh.positions[static_cast<size_t>(i * 17 + j)];
            EXPECT_NEAR(std::hypot(p.x, p.z - axis), reach, 1e-5f) << "row " << i;
            EXPECT_NEAR(p.y, first.y, 1e-6f) << "row " << i;
        }
    }
    // The base stands on the ring and the midrib leans out, away from the axis.
    EXPECT_NEAR(glm::length(mesh.positions[8]), 0.0f, 1e-6f);
    EXPECT_LT(mesh.positions[static_cast<size_t>(blade.rows * 17 + 8)].z, 0.0f);
}

TEST(FlowerHeadTest, ProbeFindsNoPetalPassingThroughAnother) {
    // A petal through its neighbour shows as a seam cut across the bloom: the rings are placed
    // and twisted (or wrapped round the axis) so that neighbours lie on one another for any draw.
    for (FlowerKind kind : allFlowerKinds) {
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            SplitMix64 generator(seed);
            HeadProbe probe;
            buildHeadMeshes(kind, meanRadius(kind), generator, &probe);
            const HeadProbe::Crossings crossings = probe.crossings();
            EXPECT_EQ(crossings.segments, 0) << rawValue(kind) << " seed " << seed;
            EXPECT_EQ(crossings.pairs, 0) << rawValue(kind) << " seed " << seed;
        }
    }
}

}  // namespace
}  // namespace posella
