#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace posella {

class Geometry;
class Node;
struct Material;

// The end of a swept tube: flat (cut straight across), or slanted (cut obliquely, the cut falling
// by radius × slant towards `reference` projected across the first tangent).
struct TubeCap {
    float slant = 0.0f;
    glm::vec3 reference{0.0f, 1.0f, 0.0f};
    bool flat = true;

    friend bool operator==(const TubeCap&, const TubeCap&) = default;
};

// How a tube is swept along its frames.
struct TubeSweep {
    int sides = 6;
    // Segments of the first ring when it is slanted (a tube cut obliquely needs more of them to
    // keep its elliptic rim round); never fewer than `sides`.
    int firstRingSides = 0;
    // The first ring keeps `sides` segments even when slanted.
    bool keepFirstRing = false;
    bool startCap = false;
    bool endCap = false;
    TubeCap cap;

    friend bool operator==(const TubeSweep&, const TubeSweep&) = default;
};

// Rows and columns of a sphere's latitude–longitude grid.
struct SphereResolution {
    int rings = 0;
    int segments = 0;

    friend bool operator==(const SphereResolution&, const SphereResolution&) = default;
};

// An affine map: point ↦ linear × point + translation.
struct Affine {
    glm::mat3 linear{1.0f};
    glm::vec3 translation{0.0f};

    friend bool operator==(const Affine&, const Affine&) = default;
};

// A growable triangle mesh with primitive generators; every builder of the arrangement makes its
// parts with one and converts it to scene geometry once at the end. Arithmetic is single
// precision throughout and bit-deterministic (no contraction into fused multiply-adds), so the
// same calls give the same bytes on every machine.
//
// Invariant: positions, normals and uvs have the same count; every index is below it. Triangles
// are counter-clockwise seen from the side their normals point to. A plain value, not
// thread-safe; build one per thread.
struct MeshBuilder {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uvs;
    std::vector<uint32_t> indices;

    size_t vertexCount() const { return positions.size(); }
    size_t triangleCount() const { return indices.size() / 3; }

    // Makes room for this many more vertices and triangles (growing geometrically, so that many
    // small reservations stay linear overall).
    void reserve(size_t vertices, size_t triangles);

    uint32_t addVertex(glm::vec3 position, glm::vec3 normal, glm::vec2 uv);
    // Each index must name an existing vertex.
    void addTriangle(uint64_t a, uint64_t b, uint64_t c);

    // Triangulates a row-major block of (rows + 1) × (columns + 1) existing vertices starting at
    // `base`: triangles (a, a + 1, a + s + 1) and (a, a + s + 1, a + s), s = columns + 1.
    void addGrid(uint64_t base, int rows, int columns);

    // Rings and segments for a sphere of this radius: the chord-height rule at 0.05 mm, times the
    // detail scale, clamped to minimum…maximum rings; segments are twice the rings.
    static SphereResolution sphereResolution(int minimum, int maximum, float radius);
    // The same with an explicit detail scale instead of the process-wide one.
    static SphereResolution sphereResolution(int minimum, int maximum, float radius, float detail);

    // A latitude–longitude sphere with a duplicated seam column; the poles are rings of
    // coincident vertices. Its counts come from sphereResolution(4, 28, radius × resolutionScale).
    void addSphere(glm::vec3 center, float radius, float resolutionScale);
    // The sphere squashed along the unit `axis` by `flatness` (raised to at least 0.05).
    void addEllipsoid(glm::vec3 center, float radius, float resolutionScale, float flatness,
                      glm::vec3 axis);

    // Sweeps rings of `sweep.sides` segments along the polyline's frames (Curve::frames), ring i
    // at t = i / (n − 1) with radius(t); fewer than two points add nothing. With both caps the
    // tube is closed: every edge is shared by two triangles. When POSELLA_DIAGNOSE is set, a turn
    // too sharp for the radius writes a "KINK …" line to the trace log.
    void sweepTube(std::span<const glm::vec3> points, const TubeSweep& sweep,
                   const std::function<float(float)>& radius);

    // Replaces every normal by the area-weighted sum of the face normals around its position,
    // positions being the same when they round to the same multiple of `cell` on every axis.
    // Seams, duplicated poles and split rims then shade without a crease.
    void weldNormals(float cell);

    // Appends `other` with positions mapped by `transform` and normals by its inverse transpose
    // (renormalised), so that normals stay perpendicular to surfaces under any scale.
    void append(const MeshBuilder& other, const Affine& transform);

    // The mesh as scene geometry: packed float positions and normals (3 a vertex), texture
    // coordinates (2 a vertex) and one triangle element with 32-bit indices; no materials.
    std::shared_ptr<Geometry> geometry() const&;
    // The same from a builder that is done with: the index array is handed over instead of
    // copied (a bloom's is megabytes), and the builder is left empty.
    std::shared_ptr<Geometry> geometry() &&;
    // An unnamed node carrying geometry() with `material` as its only material; null when the
    // mesh has no triangles, so that empty parts leave no node behind. The rvalue form hands
    // the indices over as geometry() && does (and leaves a builder without triangles as it was).
    std::unique_ptr<Node> node(std::shared_ptr<Material> material) const&;
    std::unique_ptr<Node> node(std::shared_ptr<Material> material) &&;

    friend bool operator==(const MeshBuilder&, const MeshBuilder&) = default;
};

}  // namespace posella
