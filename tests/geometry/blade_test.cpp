#include "geometry/blade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <glm/geometric.hpp>

#include "geometry/mesh_checks.h"

namespace posella {
namespace {

PetalBlade roseBlade() {
    PetalBlade blade;
    blade.length = 0.60f;
    blade.width = 0.66f;
    blade.widthPower = 0.30f;
    blade.shapePower = 0.92f;
    blade.curl = 1.40f;
    blade.bend = 0.45f;
    blade.ruffle = 0.010f;
    blade.waveAmplitude = 0.05f;
    blade.rows = 26;
    blade.columns = 20;
    return blade;
}

TEST(BladeTest, HalfWidthClosesAtTheTipAndKeepsTheClawAtTheBase) {
    const PetalBlade blade = roseBlade();
    EXPECT_FLOAT_EQ(petalHalfWidth(blade, 0.0f), blade.width / 2 * blade.claw);
    EXPECT_EQ(petalHalfWidth(blade, 1.0f), 0.0f);
    float widest = 0;
    for (int i = 0; i <= 100; ++i) widest = std::max(widest, petalHalfWidth(blade, i / 100.0f));
    EXPECT_GT(widest, 0.9f * blade.width / 2);
    EXPECT_LT(widest, 1.1f * blade.width / 2);
}

TEST(BladeTest, PetalShellFrontSheetThenThickenedBack) {
    const PetalBlade blade = roseBlade();
    const MeshBuilder mesh = petalBladeMesh(blade);
    const size_t sheet = size_t(blade.rows + 1) * size_t(blade.columns + 1);
    ASSERT_EQ(mesh.vertexCount(), 2 * sheet);
    EXPECT_EQ(mesh.triangleCount(),
              size_t(4 * blade.rows * blade.columns + 4 * (blade.rows + blade.columns)));
    // The base row sits at the origin's height, the sheet grows along +y and its edges curl
    // towards +z.
    EXPECT_EQ(mesh.positions[0].y, 0.0f);
    EXPECT_GT(mesh.positions[0].z, 0.0f);
    EXPECT_EQ(mesh.uvs[0], glm::vec2(0, 0));
    EXPECT_EQ(mesh.uvs[sheet - 1], glm::vec2(1, 1));
    float top = 0;
    for (size_t v = 0; v < sheet; ++v) top = std::max(top, mesh.positions[v].y);
    EXPECT_GT(top, 0.5f * blade.length);
    // The front faces its concave side: the midline normal points to +z at mid-length.
    const size_t middle =
        size_t(blade.rows / 2) * size_t(blade.columns + 1) + size_t(blade.columns / 2);
    EXPECT_GT(mesh.normals[middle].z, 0.5f);
    // The back lies behind the front by the half-thickness (thinner towards the base).
    const float T = 0.5f * blade.thickness * blade.width;
    const float gap = glm::length(mesh.positions[sheet + middle] - mesh.positions[middle]);
    EXPECT_NEAR(gap, T, 1e-5f);
    const float baseGap = glm::length(mesh.positions[sheet] - mesh.positions[0]);
    EXPECT_NEAR(baseGap, std::min(T, 4e-5f), 1e-6f);
    // Every normal is unit length after the final weld.
    for (const glm::vec3& n : mesh.normals) ASSERT_NEAR(glm::length(n), 1.0f, 1e-5f);
}

TEST(BladeTest, PetalShellIsClosedApartFromItsPointedTip) {
    const MeshBuilder mesh = petalBladeMesh(roseBlade());
    const auto report = testing::closedSurface(mesh, 1e-7f);
    EXPECT_EQ(report.misorientedEdges, 0) << report.firstProblem;
    EXPECT_EQ(report.overusedEdges, 0) << report.firstProblem;
    EXPECT_EQ(report.openEdges, 0) << report.firstProblem;
    EXPECT_GT(testing::signedVolume(mesh), 0.0);
}

TEST(BladeTest, PetalTessellationFollowsTheChordRule) {
    struct Case {
        float scale;
        int rows;
        int columns;
    };
    PetalBlade blade = roseBlade();
    blade.rows = 1;
    blade.columns = 1;
    auto rowsFor = [&](float scale) {
        const double Lp = double(scale) * blade.length;
        const double n =
            std::ceil(Lp / std::sqrt(8 * 1.25e-5 * Lp / std::max(std::fabs(blade.bend), 0.3f)));
        return std::max(int(std::clamp(n, 14.0, 96.0)), int(std::ceil(blade.waveFrequency * 6)));
    };
    auto columnsFor = [&](float scale) {
        const double Wp = double(scale) * blade.width;
        const double n =
            std::ceil(Wp / std::sqrt(8 * 1.25e-5 * (Wp / 2) / std::max(blade.curl, 0.3f)));
        return std::max(int(std::clamp(n, 10.0, 96.0)), int(std::ceil(blade.ruffleFrequency * 8)));
    };
    const std::vector<Case> cases = {
        {0.0f, 16, 28},  // no size: the minimum clamps, raised by the wave and the ruffle
        {0.01f, rowsFor(0.01f), columnsFor(0.01f)},
        {0.05f, rowsFor(0.05f), columnsFor(0.05f)},
        {0.3f, rowsFor(0.3f), columnsFor(0.3f)},
        {100.0f, 96, 96},
        {INFINITY, 96, 96},
    };
    for (const Case& c : cases) {
        const PetalBlade t = tessellated(blade, c.scale, 1.0f);
        EXPECT_EQ(t.rows, c.rows) << c.scale;
        EXPECT_EQ(t.columns, c.columns) << c.scale;
    }
    // The record's own counts are a floor; the detail scale multiplies.
    blade.rows = 60;
    EXPECT_EQ(tessellated(blade, 0.01f, 1.0f).rows, 60);
    EXPECT_GT(tessellated(roseBlade(), 0.05f, 3.0f).columns,
              tessellated(roseBlade(), 0.05f, 1.0f).columns);
    // No width at all: ten columns before the ruffle.
    PetalBlade plain = roseBlade();
    plain.ruffle = 0;
    EXPECT_EQ(tessellated(plain, 0.0f, 1.0f).columns, 10);
}

TEST(BladeTest, LeafBladeIsASingleCuppedSheet) {
    LeafBlade leaf;
    leaf.length = 0.3f;
    leaf.width = 0.1f;
    leaf.widthPower = 1.15f;
    leaf.shapePower = 0.75f;
    leaf.cup = 0.5f;
    leaf.bend = 1.25f;
    leaf.waveAmplitude = 0.045f;
    leaf.waveFrequency = 5;
    leaf.veinAmplitude = 0.1f;
    leaf.veinPhase = 3;
    leaf.midrib = 0.12f;
    leaf.rows = 11;
    leaf.columns = 7;
    const MeshBuilder mesh = leafBladeMesh(leaf);
    EXPECT_EQ(mesh.vertexCount(), 12u * 8u);
    EXPECT_EQ(mesh.triangleCount(), 2u * 11u * 7u);
    // Row 0 has no width: the sheet starts in a point at the origin.
    for (int j = 0; j <= 7; ++j) EXPECT_EQ(mesh.positions[size_t(j)], glm::vec3(0.0f));
    // The edges of a row stand above its midline (cupped towards +z before the bend).
    const size_t row = 3 * 8;
    EXPECT_GT(mesh.positions[row].z, mesh.positions[row + 3].z);
    // The tip bends back (β = −bend × t^1.8): below the straight length.
    EXPECT_LT(mesh.positions.back().y, leaf.length);
    for (const glm::vec3& n : mesh.normals) ASSERT_NEAR(glm::length(n), 1.0f, 1e-5f);

    const LeafBlade fine = tessellated(leaf, 0.05f, 1.0f);
    EXPECT_GE(fine.rows, 15);  // wave frequency × 3 and vein phase × 4 = 12, chord rule more
    EXPECT_GE(fine.columns, 8);
    EXPECT_EQ(tessellated(leaf, 0.0f, 1.0f).rows, 15);
    EXPECT_EQ(tessellated(leaf, 0.0f, 1.0f).columns, 8);
    EXPECT_EQ(tessellated(leaf, 1000.0f, 1.0f).rows, 64);
    EXPECT_EQ(tessellated(leaf, 1000.0f, 1.0f).columns, 48);
}

}  // namespace
}  // namespace posella
