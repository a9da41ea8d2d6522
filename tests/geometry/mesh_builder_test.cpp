/*
 * Checks MeshBuilder, which holds parallel arrays of positions, normals and uvs plus a flat list
 * of triangle indices, and grows them through vertices, triangles, grids, spheres, ellipsoids and
 * swept tubes, area-weighted normal welding, and appending another builder under an affine
 * transform. Every primitive adds after the vertices already present, so its indices are offset by
 * the current vertex count, and the order of calls on one builder fixes the layout. The results
 * are checked against hand-traced index lists, geometric identities such as level sets and their
 * gradients, closedness reports from mesh_checks, and recorded FNV-1a sums. Death tests pin the
 * messages that bad indices and bad arguments abort with. Finished builders are packed into a
 * Geometry or a Node, either by copying or by moving the arrays out.
 */
#include "geometry/mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "geometry/detail_scale.h"
#include "geometry/mesh_checks.h"
#include "platform/fnv1a.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/node.h"

namespace posella {
namespace {

using testing::closedSurface;
using testing::signedVolume;

// Kept as a double so the reference formulas and volume bounds below are computed in double
// precision.
constexpr double pi = std::numbers::pi;

// Unnormalised (b − a) × (c − a) of the given triangle: its length is twice the area and it points
// along the counter-clockwise winding, so a zero length marks a collapsed triangle.
glm::vec3 faceNormal(const MeshBuilder& mesh, size_t triangle) {
    const glm::vec3 a = mesh.positions[mesh.indices[3 * triangle]];
    const glm::vec3 b = mesh.positions[mesh.indices[3 * triangle + 1]];
    const glm::vec3 c = mesh.positions[mesh.indices[3 * triangle + 2]];
    return glm::cross(b - a, c - a);
}

// The builder's invariant: normals and uvs run parallel to positions, indices come in whole
// triangles, and each index is below the vertex count. ASSERT_LT inside this void helper only
// leaves the helper on failure, so the calling test goes on.
void expectInvariant(const MeshBuilder& mesh) {
    EXPECT_EQ(mesh.normals.size(), mesh.positions.size());
    EXPECT_EQ(mesh.uvs.size(), mesh.positions.size());
    EXPECT_EQ(mesh.indices.size() % 3, 0u);
    for (uint32_t index : mesh.indices) ASSERT_LT(index, mesh.positions.size());
}

// addVertex returns the new vertex's index, counting up from 0 in call order.
TEST(MeshBuilderTest, VerticesTrianglesAndGrids) {
    MeshBuilder mesh;
    EXPECT_EQ(mesh.addVertex({1, 2, 3}, {0, 1, 0}, {0.5f, 0.25f}), 0u);
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(mesh.addVertex({float(i), 0, 0}, {0, 1, 0}, {0, 0}), uint32_t(i));
    }
    mesh.addTriangle(0, 1, 2);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2}));

    // One row of two columns over vertices 0…5: s = 3.
    mesh.indices.clear();
    // With s = columns + 1 vertices per row, each cell whose top-left corner is v = base + row × s
    // + column gives (v, v+1, v+1+s) and (v, v+1+s, v+s). Here cell 0 has v = 0, giving 0,1,4 and
    // 0,4,3; cell 1 has v = 1, giving 1,2,5 and 1,5,4.
    mesh.addGrid(0, 1, 2);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4}));
    // Zero rows or columns add nothing.
    mesh.addGrid(0, 0, 2);
    mesh.addGrid(0, 2, 0);
    // A negative row count also counts as empty: the triangle count below stays at the four from
    // the first grid.
    mesh.addGrid(3, -1, 1);
    EXPECT_EQ(mesh.triangleCount(), 4u);
    // A grid at a base offset.
    mesh.indices.clear();
    // s = 2 and v = 2, so the cell is (2, 3, 5) and (2, 5, 4), reading vertices 2 to 5 only.
    mesh.addGrid(2, 1, 1);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{2, 3, 5, 2, 5, 4}));
}

TEST(MeshBuilderTest, ReserveGrowsWithoutChangingContents) {
    MeshBuilder mesh;
    mesh.addVertex({1, 1, 1}, {0, 0, 1}, {1, 0});
    const MeshBuilder before = mesh;
    // The first argument counts extra vertices beyond the current one, and the second counts
    // triangles, so 50 triangles need room for 150 indices.
    mesh.reserve(100, 50);
    EXPECT_GE(mesh.positions.capacity(), 101u);
    EXPECT_GE(mesh.normals.capacity(), 101u);
    EXPECT_GE(mesh.uvs.capacity(), 101u);
    EXPECT_GE(mesh.indices.capacity(), 150u);
    EXPECT_EQ(mesh, before);
    // Many small reservations still grow geometrically.
    size_t growths = 0, capacity = mesh.positions.capacity();
    // If reserve set the capacity to exactly the size asked for, every one of these 10000 calls
    // would reallocate. Fewer than 20 growths means small reservations still fall back to
    // geometric growth.
    for (int i = 0; i < 10000; ++i) {
        mesh.reserve(1, 0);
        mesh.addVertex({0, 0, 0}, {0, 1, 0}, {0, 0});
        if (mesh.positions.capacity() != capacity) ++growths;
        capacity = mesh.positions.capacity();
    }
    EXPECT_LT(growths, 20u);
}

TEST(MeshBuilderDeathTest, IndicesBeyondTheVerticesStop) {
    MeshBuilder mesh;
    for (int i = 0; i < 4; ++i) mesh.addVertex({0, 0, 0}, {0, 1, 0}, {0, 0});
    EXPECT_DEATH(mesh.addTriangle(0, 1, 4), "addTriangle: \\(0, 1, 4\\) beyond 4 vertices");
    // 2^32 would wrap to index 0 if it were narrowed to 32 bits before the check, so it has to be
    // rejected as out of range.
    EXPECT_DEATH(mesh.addTriangle(0, 1, uint64_t{1} << 32), "addTriangle");
    // Only 4 vertices exist, but the grid reaches index base + (rows + 1) × (columns + 1) − 1 = 5.
    // The message names that highest corner, not the first bad one.
    EXPECT_DEATH(mesh.addGrid(0, 1, 2), "addGrid: index 5 beyond 4 vertices");
    // A zero cell size would make every position's cell undefined, so weldNormals refuses it.
    EXPECT_DEATH(mesh.weldNormals(0.0f), "weldNormals: cell 0");
    // The three-argument form leaves the detail at its default; the clamp bounds are checked
    // before any arithmetic.
    EXPECT_DEATH(MeshBuilder::sphereResolution(5, 4, 1.0f), "minimum 5 above maximum 4");
    MeshBuilder broken;
    broken.addVertex({0, 0, 0}, {0, 1, 0}, {0, 0});
    // One vertex but index 7. weldNormals names the triangle, while append names the bad index and
    // the source's vertex count.
    broken.indices = {0, 0, 7};
    EXPECT_DEATH(broken.weldNormals(1e-3f), "weldNormals: triangle 0");
    EXPECT_DEATH(mesh.append(broken, {}), "append: index 7 beyond 1 vertices");
    // Indices are tested four at a time: a bad one in a whole block, in the tail after the
    // blocks, and with the top bit set (which a signed comparison would let through).
    const std::vector<std::vector<uint32_t>> bad = {
        {0, 0, 0, 0, 0, 1, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 2},
        {0, 0, 0x80000000u},
        {0, 0, 0, 0, 0xFFFFFFFFu, 0},
    };
    for (const std::vector<uint32_t>& indices : bad) {
        broken.indices = indices;
        // The regex accepts any index, since each case fails on a different value.
        EXPECT_DEATH(mesh.append(broken, {}), "append: index [0-9]+ beyond 1 vertices");
    }
}

TEST(MeshBuilderTest, SphereResolutionFollowsTheChordRule) {
    struct Case {
        float radius;
        float detail;
        int rings;
    };
    // n = ceil(π r D / sqrt(8 r × 5e-5)) clamped to 4…28.
    auto reference = [](float r, float d) {
        // This equals π / θ, where θ is the angle whose chord sags r θ² / 8 = 5e-5 from the
        // circle. For r = 0.01 and D = 1: sqrt(8 × 0.01 × 5e-5) = 0.002, and π × 0.01 / 0.002 ≈
        // 15.7, so 16 rings. Doubling the detail gives 31.4, which becomes 32 and is then capped
        // at 28.
        const double n = std::ceil(pi * r * d / std::sqrt(8.0 * r * 5e-5));
        return static_cast<int>(std::clamp(n, 4.0, 28.0));
    };
    const std::vector<Case> cases = {
        {0.01f, 1, 16},   // a 1 cm sphere
        {0.01f, 2, 28},   // doubled, capped
        {0.0005f, 1, 4},  // tiny: the minimum
        {0.002f, 1, reference(0.002f, 1)},
        {0.004f, 0.5f, reference(0.004f, 0.5f)},
        {1.0f, 1, 28},
        {0.0f, 1, 4},
        {-1.0f, 1, 4},
        {std::nanf(""), 1, 4},
        {INFINITY, 1, 28},  // ∞/∞: not finite
        {1e30f, 1, 28},
    };
    for (const Case& c : cases) {
        // Segments are always twice the rings, so the clamp on rings also bounds segments to 8…56.
        const SphereResolution r = MeshBuilder::sphereResolution(4, 28, c.radius, c.detail);
        EXPECT_EQ(r.rings, c.rings) << c.radius << " × " << c.detail;
        EXPECT_EQ(r.segments, 2 * c.rings);
    }
    // Radii run from 1e-6 up to 10 by a factor of 1.7 each step, checking that neither clamp bound
    // is ever crossed on the way.
    for (float radius = 1e-6f; radius < 10.0f; radius *= 1.7f) {
        const SphereResolution r = MeshBuilder::sphereResolution(4, 28, radius);
        EXPECT_GE(r.rings, 4);
        EXPECT_GE(r.segments, 8);
        EXPECT_LE(r.rings, 28);
    }
    // Leaving out the detail is the same as passing the process-wide detailScale().
    EXPECT_EQ(MeshBuilder::sphereResolution(4, 28, 0.01f),
              MeshBuilder::sphereResolution(4, 28, 0.01f, detailScale()));
}

TEST(MeshBuilderTest, DetailScaleParsing) {
    struct Case {
        std::optional<std::string_view> text;
        float scale;
    };
    // Only a whole string that reads as a positive finite number is taken; a leading '+' and an
    // exponent are allowed. Absence, emptiness, zero, −0, negatives, nan, surrounding spaces,
    // trailing text and a comma decimal separator all give 1.
    const std::vector<Case> cases = {
        {std::nullopt, 1}, {"", 1},   {"2", 2},   {"0.5", 0.5f}, {"+1.5", 1.5f},
        {"1e-1", 0.1f},    {"0", 1},  {"-2", 1},  {"abc", 1},    {"2x", 1},
        {" 2", 1},         {"2 ", 1}, {"nan", 1}, {"-0", 1},     {"1,5", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDetailScale(c.text), c.scale) << (c.text ? *c.text : "(absent)");
    }
}

TEST(MeshBuilderTest, SphereVerticesLieOnTheSphere) {
    MeshBuilder mesh;
    mesh.addVertex({9, 9, 9}, {0, 1, 0}, {0, 0});  // an earlier vertex shifts the grid
    const glm::vec3 centre{0.1f, -0.2f, 0.3f};
    // Radius 0.01 at detail 1 gives 16 rings and 32 segments, read back below through
    // sphereResolution.
    mesh.addSphere(centre, 0.01f, 1.0f);
    expectInvariant(mesh);
    const SphereResolution r = MeshBuilder::sphereResolution(4, 28, 0.01f);
    // Rows and columns are each one longer than the ring and segment counts, because the poles and
    // the seam carry duplicate vertices. Here that is 1 + 17 × 33 = 562.
    EXPECT_EQ(mesh.vertexCount(), 1u + size_t(r.rings + 1) * size_t(r.segments + 1));
    // Two triangles per cell, counting the cells at the poles whose corners coincide.
    EXPECT_EQ(mesh.triangleCount(), size_t(r.rings) * size_t(r.segments) * 2);
    for (size_t v = 1; v < mesh.vertexCount(); ++v) {
        EXPECT_NEAR(glm::length(mesh.positions[v] - centre), 0.01f, 1e-7f);
        EXPECT_NEAR(glm::length(mesh.normals[v]), 1.0f, 1e-6f);
    }
    // Row 0 is the top pole, uv (j / segments, i / rings).
    EXPECT_EQ(mesh.normals[1], glm::vec3(0, 1, 0));
    // The second vertex of row 0 sits one segment along at v = 0. The last vertex closes both the
    // seam and the bottom pole at (1, 1).
    EXPECT_EQ(mesh.uvs[2], glm::vec2(1.0f / float(r.segments), 0.0f));
    EXPECT_EQ(mesh.uvs.back(), glm::vec2(1.0f, 1.0f));
    // The resolution scale picks the counts of a larger sphere.
    MeshBuilder coarse, fine;
    // At radius 0.002, detail 1 gives ceil(7.02) = 8 rings, so 9 × 17 vertices. Detail 4 gives
    // 28.1, capped at 28, so 29 × 57 vertices.
    coarse.addSphere({}, 0.002f, 1.0f);
    fine.addSphere({}, 0.002f, 4.0f);
    EXPECT_LT(coarse.vertexCount(), fine.vertexCount());
    // Faces look outwards and the sphere is closed once its seam and poles are merged.
    EXPECT_GT(signedVolume(mesh), 0.9 * 4.0 / 3.0 * pi * 1e-6);
    // indices[15] is the first corner of triangle 5 (3 × 5), so this compares that face's winding
    // with the direction from the centre.
    EXPECT_GT(glm::dot(faceNormal(mesh, 5), mesh.positions[mesh.indices[15]] - centre), 0.0f);
}

TEST(MeshBuilderTest, WeldedSphereSharesPoleAndSeamNormals) {
    MeshBuilder mesh;
    mesh.addSphere({0, 0, 0}, 0.05f, 1.0f);
    // Radius 0.05 gives about 35 rings before clamping, so 28 rings, 56 segments and 57 columns.
    const SphereResolution r = MeshBuilder::sphereResolution(4, 28, 0.05f);
    // Coincident copies at a pole or on the seam land in one cell even at this tiny cell size, so
    // they end up sharing one summed normal.
    mesh.weldNormals(1e-6f);
    const size_t columns = size_t(r.segments) + 1;
    const glm::vec3 top = mesh.normals[0];
    const glm::vec3 bottom = mesh.normals[size_t(r.rings) * columns];
    for (size_t j = 0; j < columns; ++j) {
        EXPECT_EQ(mesh.normals[j], top) << j;
        EXPECT_EQ(mesh.normals[size_t(r.rings) * columns + j], bottom) << j;
    }
    EXPECT_NEAR(top.y, 1.0f, 1e-6f);
    EXPECT_NEAR(bottom.y, -1.0f, 1e-6f);
    for (size_t i = 0; i <= size_t(r.rings); ++i) {
        // The first and last columns of each row sit at the same place on the seam, so after
        // welding they must carry equal normals.
        EXPECT_EQ(mesh.normals[i * columns], mesh.normals[i * columns + columns - 1]) << i;
    }
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        EXPECT_NEAR(glm::length(mesh.normals[v]), 1.0f, 1e-6f);
        // Welding is checked against the analytic sphere normal, which is the normalised position
        // because the sphere is centred at the origin.
        EXPECT_GT(glm::dot(mesh.normals[v], glm::normalize(mesh.positions[v])), 0.99f);
    }
}

TEST(MeshBuilderTest, WeldNormalsSumsAreaWeightedFaces) {
    // Two triangles with their own vertices meet along an edge at a right angle; the larger one
    // pulls the shared normal its way in proportion to its area.
    MeshBuilder mesh;
    const glm::vec3 up{0, 1, 0}, side{0, 0, 1};
    // Floor triangle (area 2) facing +y, wall triangle (area 0.5) facing +z.
    mesh.addVertex({0, 0, 0}, side, {0, 0});
    mesh.addVertex({2, 0, 0}, side, {0, 0});
    mesh.addVertex({0, 0, -2}, side, {0, 0});
    // (2,0,0) × (0,0,−2) = (0,4,0): length 4, twice the area of 2, facing +y.
    mesh.addTriangle(0, 1, 2);
    mesh.addVertex({0, 0, 0}, up, {0, 0});
    mesh.addVertex({0, 1, 0}, up, {0, 0});
    mesh.addVertex({1, 0, 0}, up, {0, 0});
    // Winding 3, 5, 4 gives (1,0,0) × (0,1,0) = (0,0,1), with length 1 for area 0.5.
    mesh.addTriangle(3, 5, 4);
    // A degenerate triangle on its own gives the fallback normal.
    mesh.addVertex({5, 5, 5}, side, {0, 0});
    mesh.addVertex({5, 5, 5}, side, {0, 0});
    mesh.addVertex({5, 5, 5}, side, {0, 0});
    // Three equal positions have a zero cross product, so their summed normal has no direction to
    // normalise.
    mesh.addTriangle(6, 7, 8);
    mesh.weldNormals(1e-4f);
    // The unnormalised face normals add up at the shared corner, so the area-weighted mix is
    // (0,4,0) + (0,0,1), then normalised.
    const glm::vec3 shared = glm::normalize(glm::vec3(0, 4, 0) + glm::vec3(0, 0, 1));
    for (int v : {0, 3}) {
        EXPECT_NEAR(mesh.normals[v].y, shared.y, 1e-6f);
        EXPECT_NEAR(mesh.normals[v].z, shared.z, 1e-6f);
    }
    // Vertex 2 at (0,0,−2) touches only the floor and vertex 4 at (0,1,0) touches only the wall,
    // so each keeps its own face's normal.
    EXPECT_EQ(mesh.normals[2], glm::vec3(0, 1, 0));
    EXPECT_EQ(mesh.normals[4], glm::vec3(0, 0, 1));
    // A zero sum falls back to +y rather than dividing by zero.
    for (int v : {6, 7, 8}) EXPECT_EQ(mesh.normals[v], glm::vec3(0, 1, 0));
}

TEST(MeshBuilderTest, WeldCellsRoundPerAxis) {
    // Positions 0.4 and 0.6 cells apart fall in different cells (0 and 1); 0.4 and −0.4 share 0.
    // Halves round away from zero: 2.5 joins 3.4 (to-even rounding would put it with 1.6).
    struct Case {
        float a, b;
        bool shared;
    };
    const std::vector<Case> cases = {
        {0.4f, -0.4f, true},   {0.4f, 0.6f, false}, {1.4f, 0.6f, true},  {-0.6f, -1.4f, true},
        {-0.6f, -0.4f, false}, {0.5f, 1.4f, true},  {0.5f, 0.4f, false}, {-0.5f, -1.4f, true},
        {2.5f, 3.4f, true},    {2.5f, 1.6f, false}, {-2.5f, -3.4f, true}};
    for (const Case& c : cases) {
        MeshBuilder mesh;
        // Two triangles facing opposite ways (+y and +z) touch only at the tested vertex.
        mesh.addVertex({c.a, 0, 0}, {}, {});
        mesh.addVertex({c.a + 10, 0, 0}, {}, {});
        mesh.addVertex({c.a, 0, -10}, {}, {});
        mesh.addTriangle(0, 1, 2);
        mesh.addVertex({c.b, 0, 0}, {}, {});
        mesh.addVertex({c.b, 10, 0}, {}, {});
        mesh.addVertex({c.b + 10, 0, 0}, {}, {});
        mesh.addTriangle(3, 4, 5);
        // If the two tested vertices share a cell, both take the sum of two perpendicular face
        // normals; otherwise each keeps its own face's normal, so equality shows whether they were
        // welded.
        mesh.weldNormals(1.0f);
        EXPECT_EQ(mesh.normals[0] == mesh.normals[3], c.shared) << c.a << " " << c.b;
    }
}

TEST(MeshBuilderTest, EllipsoidIsSquashedAlongItsAxisWithTrueNormals) {
    MeshBuilder mesh;
    const glm::vec3 centre{0, 0.3f, 0};
    const glm::vec3 axis = glm::normalize(glm::vec3(0.3f, 1, 0));
    const float radius = 0.08f, flatness = 0.46f;
    // The arguments are centre, radius, detail, flatness and axis. The radius applies across the
    // axis and flatness × radius along it.
    mesh.addEllipsoid(centre, radius, 1.0f, flatness, axis);
    expectInvariant(mesh);
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        const glm::vec3 p = mesh.positions[v] - centre;
        const float along = glm::dot(p, axis);
        const glm::vec3 across = p - along * axis;
        // (across / r)² + (along / (f r))² = 1
        const float level = glm::dot(across, across) / (radius * radius) +
                            along * along / (flatness * flatness * radius * radius);
        EXPECT_NEAR(level, 1.0f, 2e-5f);
        // The gradient of that level function is the surface normal.
        const glm::vec3 gradient =
            across / (radius * radius) + axis * (along / (flatness * flatness * radius * radius));
        // The normals must match the true ellipsoid gradient; a stretched sphere normal would
        // drift from it wherever the surface is neither at a pole nor on the equator.
        EXPECT_GT(glm::dot(mesh.normals[v], glm::normalize(gradient)), 0.99999f) << v;
    }
    // Flatness is raised to 0.05.
    MeshBuilder flat, floor;
    flat.addEllipsoid({}, 1.0f, 1.0f, 0.0f, {0, 1, 0});
    floor.addEllipsoid({}, 1.0f, 1.0f, 0.05f, {0, 1, 0});
    // Flatness 0 must give the same bits as 0.05, so the floor is applied before any vertex is
    // built.
    EXPECT_EQ(flat, floor);
}

// Builds a TubeSweep in one call. firstRingSides defaults to 0, and the cap is a default TubeCap,
// which the tube cases below treat as flat.
TubeSweep tube(int sides, bool startCap, bool endCap, int firstRingSides = 0, TubeCap cap = {},
               bool keepFirstRing = false) {
    TubeSweep sweep;
    sweep.sides = sides;
    sweep.firstRingSides = firstRingSides;
    sweep.keepFirstRing = keepFirstRing;
    sweep.startCap = startCap;
    sweep.endCap = endCap;
    sweep.cap = cap;
    return sweep;
}

// A straight-ish tube: points along a gentle arc.
std::vector<glm::vec3> arc(int count, float length) {
    std::vector<glm::vec3> points;
    for (int i = 0; i < count; ++i) {
        // t runs from 0 to 1 across the points, so callers pass at least two points. The last
        // point is (0.3 L, L, 0.1 L).
        const float t = float(i) / float(count - 1);
        points.push_back({0.3f * length * t * t, length * t, 0.1f * length * t});
    }
    return points;
}

TEST(MeshBuilderTest, TubeWithBothCapsIsClosedAndFacesOutwards) {
    struct Case {
        const char* name;
        TubeSweep sweep;
    };
    const TubeCap flat{};
    const std::vector<Case> cases = {
        {"flat", tube(8, true, true)},
        {"flat ignores first-ring sides", tube(6, true, true, 18, flat)},
        {"slanted, first ring ×3", tube(6, true, true, 18, {0.8f, {1, 0, 0}, false})},
        {"slanted, first ring not a multiple", tube(6, true, true, 10, {0.5f, {0, 0, 1}, false})},
        {"slanted, kept first ring", tube(7, true, true, 21, {1.2f, {1, 0, 1}, false}, true)},
        {"slanted along the tangent (no cut direction)",
         tube(5, true, true, 10, {1.0f, {0, 1, 0}, false})},
    };
    const std::vector<glm::vec3> points = arc(9, 0.2f);
    for (const Case& c : cases) {
        MeshBuilder mesh;
        // The radius grows from 0.01 to 0.014 along t, so the two caps differ in size.
        mesh.sweepTube(points, c.sweep, [](float t) { return 0.01f + 0.004f * t; });
        expectInvariant(mesh);
        // closedSurface pairs edges at a 1e-6 tolerance and counts edges used once, used more than
        // twice, or used twice with the same direction, plus triangles with no area.
        const auto report = closedSurface(mesh, 1e-6f);
        EXPECT_EQ(report.openEdges, 0) << c.name << ": " << report.firstProblem;
        EXPECT_EQ(report.overusedEdges, 0) << c.name << ": " << report.firstProblem;
        EXPECT_EQ(report.misorientedEdges, 0) << c.name << ": " << report.firstProblem;
        EXPECT_EQ(report.degenerateTriangles, 0) << c.name;
        EXPECT_GT(signedVolume(mesh), 0.0) << c.name;
        // Every face looks the way its first corner's normal points; a cap triangle starts at
        // the cap's centre, whose normal is the cap's.
        for (size_t k = 0; k < mesh.triangleCount(); ++k) {
            const glm::vec3 normal = mesh.normals[mesh.indices[3 * k]];
            ASSERT_GT(glm::dot(faceNormal(mesh, k), normal), 0.0f) << c.name << " face " << k;
        }
    }
}

TEST(MeshBuilderTest, TubeRingsAndCounts) {
    const std::vector<glm::vec3> points = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
    MeshBuilder mesh;
    // With 4 sides, each ring has 5 vertices because the seam is duplicated; 3 rings give 15
    // vertices, and 2 spans × 4 sides × 2 give 16 triangles.
    mesh.sweepTube(points, tube(4, false, false), [](float t) { return 1.0f + t; });
    EXPECT_EQ(mesh.vertexCount(), 15u);
    EXPECT_EQ(mesh.triangleCount(), 16u);
    // Ring 1 at t = 0.5 has radius 1.5; vertex 0 lies along the first normal (x).
    EXPECT_NEAR(mesh.positions[5].x, 1.5f, 1e-6f);
    EXPECT_EQ(mesh.positions[5].y, 1.0f);
    // uv is (side / sides, t), so vertex 9, the seam copy at the end of ring 1, has u = 1.
    EXPECT_EQ(mesh.uvs[5], glm::vec2(0, 0.5f));
    EXPECT_EQ(mesh.uvs[9], glm::vec2(1, 0.5f));
    EXPECT_EQ(mesh.normals[0], glm::vec3(1, 0, 0));

    MeshBuilder capped;
    capped.sweepTube(points, tube(4, true, true), [](float) { return 1.0f; });
    // Each cap adds a centre vertex after all rings and one triangle per side: 15 + 2 vertices and
    // 16 + 2 × 4 triangles.
    EXPECT_EQ(capped.vertexCount(), 17u);
    EXPECT_EQ(capped.triangleCount(), 24u);
    EXPECT_EQ(capped.positions[15], points.front());
    // The start cap faces against the first tangent and the end cap along the last one.
    EXPECT_EQ(capped.normals[15], glm::vec3(0, -1, 0));
    EXPECT_EQ(capped.uvs[15], glm::vec2(0.5f, 0));
    EXPECT_EQ(capped.positions[16], points.back());
    EXPECT_EQ(capped.normals[16], glm::vec3(0, 1, 0));
    EXPECT_EQ(capped.uvs[16], glm::vec2(0.5f, 1));

    // Fewer than two distinct frames: nothing.
    MeshBuilder empty;
    const std::vector<glm::vec3> one = {{0, 0, 0}};
    // A single point gives no frame to sweep, so the builder is left exactly as it was.
    empty.sweepTube(one, tube(6, true, true), [](float) { return 1.0f; });
    EXPECT_EQ(empty, MeshBuilder{});
}

TEST(MeshBuilderTest, SlantedFirstRingCutsObliquely) {
    const std::vector<glm::vec3> points = {{0, 0, 0}, {0, 0.5f, 0}, {0, 1, 0}};
    // Start cap only, with 12 sides on the first ring and a slant of 0.7 toward a reference of (1,
    // 0.5, 0).
    const TubeSweep sweep = tube(6, true, false, 12, {0.7f, {1, 0.5f, 0}, false});
    MeshBuilder mesh;
    mesh.sweepTube(points, sweep, [](float) { return 0.1f; });
    // 13 vertices on the first ring; the cut plane passes through the first point with normal
    // T + slant × c, c the reference projected across T: (1, 0, 0).
    const glm::vec3 planeNormal = glm::normalize(glm::vec3(0.7f, 1, 0));
    for (int j = 0; j <= 12; ++j) {
        EXPECT_NEAR(glm::dot(mesh.positions[j], planeNormal), 0.0f, 1e-6f) << j;
        // The cut changes height around the ring but keeps its 0.1 radius from the tube's axis,
        // here the y axis.
        EXPECT_NEAR(glm::length(mesh.positions[j] - glm::vec3(0, mesh.positions[j].y, 0)), 0.1f,
                    1e-6f);
    }
    // The lowest point of the cut is on the side the reference points to.
    EXPECT_NEAR(mesh.positions[0].y, -0.07f, 1e-6f);
    // The start cap looks down the cut plane's normal.
    const glm::vec3 capNormal = mesh.normals.back();
    EXPECT_NEAR(glm::dot(capNormal, -planeNormal), 1.0f, 1e-6f);
    EXPECT_EQ(mesh.positions.back(), points.front());
}

TEST(MeshBuilderTest, AppendUnderNonUniformScaleKeepsNormalsPerpendicular) {
    MeshBuilder sphere;
    sphere.addSphere({0, 0, 0}, 1.0f, 1.0f);
    MeshBuilder target;
    target.addVertex({7, 7, 7}, {0, 1, 0}, {0.25f, 0.75f});
    // A degenerate placeholder triangle, so the appended indices must be offset by 1 and land
    // after 3 existing indices.
    target.addTriangle(0, 0, 0);

    const glm::vec3 scale{2.0f, 0.5f, 3.0f};
    // A rotation times an unequal scale, so a plain linear map of the normals would tilt them off
    // the surface.
    const glm::mat3 rotation = glm::mat3(glm::rotate(glm::mat4(1.0f), 0.7f, {1, 2, 3}));
    const Affine transform{rotation * glm::mat3(glm::scale(glm::mat4(1.0f), scale)),
                           {0.5f, -1.0f, 2.0f}};
    target.append(sphere, transform);
    expectInvariant(target);
    ASSERT_EQ(target.vertexCount(), sphere.vertexCount() + 1);
    EXPECT_EQ(target.indices.size(), sphere.indices.size() + 3);
    for (size_t k = 0; k < sphere.indices.size(); ++k) {
        ASSERT_EQ(target.indices[k + 3], sphere.indices[k] + 1);
    }
    const glm::mat3 inverse = glm::inverse(transform.linear);
    for (size_t v = 0; v < sphere.vertexCount(); ++v) {
        const glm::vec3 p = target.positions[v + 1];
        const glm::vec3 n = target.normals[v + 1];
        // uvs are copied unchanged, whatever the transform.
        EXPECT_EQ(target.uvs[v + 1], sphere.uvs[v]);
        EXPECT_NEAR(glm::length(n), 1.0f, 1e-6f);
        // The surface is |inverse (p − t)| = 1; its gradient is inverseᵀ inverse (p − t).
        const glm::vec3 local = inverse * (p - transform.translation);
        EXPECT_NEAR(glm::length(local), 1.0f, 1e-5f);
        const glm::vec3 gradient = glm::normalize(glm::transpose(inverse) * local);
        EXPECT_GT(glm::dot(n, gradient), 0.99999f) << v;
    }
    // Faces still look the way the normals point.
    for (size_t k = 1; k < target.triangleCount(); ++k) {
        const glm::vec3 face = faceNormal(target, k);
        if (glm::length(face) < 1e-7f) continue;  // the poles' collapsed triangles
        EXPECT_GT(glm::dot(face, target.normals[target.indices[3 * k]]), 0.0f) << k;
    }
}

// Appending transforms each vertex on its own: the same results, bit for bit, as mapping the
// vertices one at a time with glm, whatever the index count (blocks of four and a tail) and
// wherever the target already stands.
TEST(MeshBuilderTest, AppendMatchesTheTransformVertexByVertex) {
    const Affine transform{glm::mat3(glm::rotate(glm::mat4(1.0f), 1.3f, {0.2f, 1, -0.4f})) *
                               glm::mat3(glm::scale(glm::mat4(1.0f), {0.7f, 1.9f, 0.35f})),
                           {0.031f, -0.4f, 2.5f}};
    MeshBuilder sphere;
    sphere.addSphere({0.1f, 0.2f, 0.3f}, 0.05f, 1.0f);
    // Index lists of 0 to 7 triangles and the full sphere exercise both the four-at-a-time blocks
    // and each tail length, while all vertices are appended either way.
    for (const size_t triangles : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7},
                                   sphere.triangleCount()}) {
        MeshBuilder source = sphere;
        source.indices.resize(3 * triangles);
        for (const size_t before : {size_t{0}, size_t{5}}) {
            MeshBuilder target;
            for (size_t v = 0; v < before; ++v)
                target.addVertex(glm::vec3(float(v)), {0, 0, 1}, {0.5f, 0.5f});
            if (before > 0) target.addTriangle(0, 1, 2);
            MeshBuilder expected = target;
            const glm::mat3 normalFromLocal = glm::transpose(glm::inverse(transform.linear));
            for (size_t v = 0; v < source.vertexCount(); ++v) {
                const glm::vec3 n = normalFromLocal * source.normals[v];
                expected.positions.push_back(transform.linear * source.positions[v] +
                                             transform.translation);
                // Normals are divided by their length rather than passed through glm::normalize,
                // because the two can differ in the last bit and the comparison is exact.
                expected.normals.push_back(n / glm::length(n));
                expected.uvs.push_back(source.uvs[v]);
            }
            for (uint32_t index : source.indices)
                expected.indices.push_back(index + uint32_t(before));
            target.append(source, transform);
            EXPECT_EQ(target, expected) << triangles << " triangles after " << before;
        }
    }
    // A mesh appended to itself doubles, the copy under the transform.
    MeshBuilder twice = sphere;
    MeshBuilder expected = sphere;
    expected.append(MeshBuilder(sphere), transform);
    // Appending a builder to itself must read the source as it was before growing, giving the same
    // result as appending a copy.
    twice.append(twice, transform);
    EXPECT_EQ(twice, expected);
}

TEST(MeshBuilderTest, AppendUnderASingularTransformFallsBackToUp) {
    MeshBuilder sphere;
    sphere.addSphere({0, 0, 0}, 1.0f, 1.0f);
    MeshBuilder flat;
    // A zero linear part sends every position to the translation and every normal to zero length,
    // which falls back to +y instead of dividing by zero.
    flat.append(sphere, {glm::mat3(0.0f), {1, 2, 3}});
    for (size_t v = 0; v < flat.vertexCount(); ++v) {
        EXPECT_EQ(flat.positions[v], glm::vec3(1, 2, 3));
        EXPECT_EQ(flat.normals[v], glm::vec3(0, 1, 0));
    }
}

TEST(MeshBuilderTest, GeometryPacksTheArraysAndNodeCarriesTheMaterial) {
    MeshBuilder mesh;
    mesh.addVertex({1, 2, 3}, {0, 0, 1}, {0.25f, 0.5f});
    mesh.addVertex({4, 5, 6}, {0, 1, 0}, {0.75f, 1.0f});
    mesh.addVertex({7, 8, 9}, {1, 0, 0}, {0.0f, 0.125f});
    mesh.addTriangle(0, 1, 2);
    mesh.addTriangle(2, 1, 0);
    // The vec3 and vec2 arrays are flattened to floats, and all indices go into a single element
    // with no material.
    const std::shared_ptr<Geometry> geometry = mesh.geometry();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->positions(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(geometry->normals(), (std::vector<float>{0, 0, 1, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(geometry->texcoords(), (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 0, 0.125f}));
    ASSERT_EQ(geometry->elements().size(), 1u);
    EXPECT_EQ(geometry->elements()[0].indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(geometry->vertexCount(), 3u);
    EXPECT_EQ(geometry->triangleCount(), 2u);
    EXPECT_TRUE(geometry->materials.empty());

    auto material = std::make_shared<Material>();
    material->name = "petal";
    // node wraps the same arrays in a Geometry carrying exactly the one material, with no
    // children.
    const std::unique_ptr<Node> node = mesh.node(material);
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->geometry);
    ASSERT_EQ(node->geometry->materials.size(), 1u);
    EXPECT_EQ(node->geometry->materials[0], material);
    EXPECT_EQ(node->geometry->positions(), geometry->positions());
    EXPECT_TRUE(node->children().empty());
}

TEST(MeshBuilderTest, ABuilderDoneWithHandsItsArraysOver) {
    MeshBuilder mesh;
    mesh.addSphere({0, 0, 0}, 0.02f, 1.0f);
    // A stray index that makes no triangle is left out either way.
    mesh.indices.push_back(0);
    const std::shared_ptr<Geometry> copied = mesh.geometry();
    MeshBuilder done = mesh;
    // Called on an rvalue, geometry moves the arrays out instead of copying them; the contents
    // must still match the copy.
    const std::shared_ptr<Geometry> handed = std::move(done).geometry();
    EXPECT_EQ(handed->positions(), copied->positions());
    EXPECT_EQ(handed->normals(), copied->normals());
    EXPECT_EQ(handed->texcoords(), copied->texcoords());
    EXPECT_EQ(handed->elements(), copied->elements());
    EXPECT_EQ(handed->elements()[0].indices.size(), mesh.indices.size() - 1);
    // Left empty and usable, the invariant kept.
    EXPECT_EQ(done, MeshBuilder{});
    done.addVertex({0, 0, 0}, {0, 1, 0}, {0, 0});
    expectInvariant(done);

    auto material = std::make_shared<Material>();
    MeshBuilder forNode = mesh;
    const std::unique_ptr<Node> node = std::move(forNode).node(material);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->geometry->materials, std::vector<std::shared_ptr<Material>>{material});
    EXPECT_EQ(node->geometry->elements(), copied->elements());
    EXPECT_EQ(node->geometry->positions(), copied->positions());
    // Nothing to draw: no node, and nothing taken.
    MeshBuilder points;
    points.addVertex({0, 0, 0}, {0, 1, 0}, {0, 0});
    const MeshBuilder before = points;
    // A builder with no triangles gives no node, and the moved-from builder keeps its vertex.
    EXPECT_EQ(std::move(points).node(material), nullptr);
    EXPECT_EQ(points, before);
}

// FNV-1a over every byte of the mesh's arrays.
uint64_t meshSum(const MeshBuilder& mesh) {
    // The four arrays are hashed in a fixed order; FNV-1a depends on order, so any rounding change
    // or reordering alters the sum.
    Fnv1a h;
    h.elements(mesh.positions);
    h.elements(mesh.normals);
    h.elements(mesh.uvs);
    h.elements(mesh.indices);
    return h.value;
}

// The primitives are part of every gift code's arrangement: the same calls must give the same
// bits in every build. Recorded once; a change here changes every arrangement.
TEST(MeshBuilderTest, PrimitivesKeepTheirBits) {
    const std::vector<glm::vec3> points = arc(11, 0.25f);
    auto radius = [](float t) { return 0.004f - 0.0015f * t; };
    struct Case {
        const char* name;
        std::function<void(MeshBuilder&)> build;
        uint64_t sum;
    };
    const std::vector<Case> cases = {
        {"sphere",
         [](MeshBuilder& m) {
             m.addSphere({0.01f, 0.2f, -0.03f}, 0.017f, 1.0f);
         },
         0x13d5032c53dc3407ull},
        {"ellipsoid",
         [](MeshBuilder& m) {
             m.addEllipsoid({0, 0.1f, 0}, 0.3f, 0.12f, 0.3f, glm::normalize(glm::vec3(0.2f, 1, 0)));
         },
         0xa24ce72f8b95fb98ull},
        {"slanted tube",
         [&](MeshBuilder& m) {
             m.sweepTube(points, tube(9, true, true, 27, {0.31f, {0.6f, 0, 0.8f}, false}), radius);
         },
         0xd56467655dae210aull},
        {"welded sphere",
         [](MeshBuilder& m) {
             m.addSphere({0, 0, 0}, 0.05f, 1.0f);
             m.weldNormals(2e-5f);
         },
         0x6de82f13626c3defull},
        {"appended tube",
         [&](MeshBuilder& m) {
             MeshBuilder part;
             part.sweepTube(points, tube(7, true, false), radius);
             m.addSphere({0, 0, 0}, 0.01f, 1.0f);
             m.append(part, {glm::mat3(glm::rotate(glm::mat4(1.0f), 0.9f, {1, 0.3f, 0})) * 1.7f,
                             {0.2f, 0.05f, -0.1f}});
         },
         0x5d92705dbf60db55ull},
    };
    // Each case builds into a fresh builder; on a mismatch the new sum is printed in hex to
    // compare with the recorded one.
    for (const Case& c : cases) {
        MeshBuilder mesh;
        c.build(mesh);
        EXPECT_EQ(meshSum(mesh), c.sum) << c.name << std::hex << " 0x" << meshSum(mesh);
    }
}

TEST(MeshBuilderTest, EmptyBuilderYieldsNoNode) {
    // With no triangles, node gives nothing, whether or not vertices exist.
    EXPECT_EQ(MeshBuilder{}.node(std::make_shared<Material>()), nullptr);
    // Vertices without triangles are still nothing to draw.
    MeshBuilder points;
    points.addVertex({0, 0, 0}, {0, 1, 0}, {0, 0});
    EXPECT_EQ(points.node(std::make_shared<Material>()), nullptr);
    // geometry, unlike node, still returns an object for an empty builder, with zero counts.
    const auto geometry = MeshBuilder{}.geometry();
    EXPECT_EQ(geometry->vertexCount(), 0u);
    EXPECT_EQ(geometry->triangleCount(), 0u);
}

}  // namespace
}  // namespace posella
