#include "geometry/mesh_builder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <numbers>
#include <type_traits>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "geometry/cell_key.h"
#include "geometry/curve.h"
#include "geometry/detail_scale.h"
#include "geometry/zeroed_array.h"
#include "platform/check.h"
#include "platform/environment.h"
#include "platform/trace.h"
#include "scene/geometry.h"
#include "scene/node.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace posella {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float twoPi = 2.0f * pi;
constexpr uint64_t indexLimit = std::numeric_limits<uint32_t>::max();

template <typename T>
void reserveMore(std::vector<T>& values, size_t more) {
    const size_t needed = values.size() + more;
    if (needed <= values.capacity()) return;
    values.reserve(std::max(needed, values.capacity() * 2));
}

// An iterator over `map` applied to each element of a source array, so that vector::insert
// constructs each new element once from the mapped value (resize would zero the storage first).
template <typename Source, typename Map>
struct MappedIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::invoke_result_t<const Map&, const Source&>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = value_type;

    const Source* at = nullptr;
    const Map* map = nullptr;

    value_type operator*() const { return (*map)(*at); }
    MappedIterator& operator++() {
        ++at;
        return *this;
    }
    MappedIterator operator++(int) {
        MappedIterator before = *this;
        ++at;
        return before;
    }
    bool operator==(const MappedIterator& other) const { return at == other.at; }
};

template <typename Target, typename Source, typename Map>
void appendMapped(std::vector<Target>& target, const std::vector<Source>& source, const Map& map) {
    const Source* first = source.data();
    target.insert(target.end(), MappedIterator<Source, Map>{first, &map},
                  MappedIterator<Source, Map>{first + source.size(), &map});
}

// Adds `shift` to each of `count` indices and says whether any was `vertices` or more before.
// Flower heads shift millions of indices a build; four at a time where SSE2 is there.
bool shiftIndices(uint32_t* values, size_t count, uint32_t shift, uint64_t vertices) {
    if (vertices == 0) return count > 0;
    // The largest index that names a vertex, clamped: at 2^32 vertices every index does.
    const auto last = static_cast<uint32_t>(std::min<uint64_t>(vertices - 1, indexLimit));
    size_t k = 0;
    bool beyond = false;
#if defined(__SSE2__)
    // SSE2 compares signed lanes: flipping the sign bit of both sides orders them as unsigned.
    const __m128i sign = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(last)), sign);
    const __m128i step = _mm_set1_epi32(static_cast<int32_t>(shift));
    __m128i over = _mm_setzero_si128();
    for (; k + 4 <= count; k += 4) {
        auto* at = reinterpret_cast<__m128i*>(values + k);
        const __m128i index = _mm_loadu_si128(at);
        over = _mm_or_si128(over, _mm_cmpgt_epi32(_mm_xor_si128(index, sign), limit));
        _mm_storeu_si128(at, _mm_add_epi32(index, step));
    }
    beyond = _mm_movemask_epi8(over) != 0;
#endif
    for (; k < count; ++k) {
        beyond |= values[k] > last;
        values[k] += shift;
    }
    return beyond;
}

bool diagnosing() {
    const char* value = environment::diagnose();
    return value != nullptr && value[0] != '\0';
}

// Open-addressing table from cell keys to group numbers, at most half full so that probes stay
// short. A slot's stored group is its number + 1, so that a zeroed slot is empty.
class CellTable {
  public:
    explicit CellTable(size_t keys) : slots_(capacityFor(keys)) {
        mask_ = slots_.size() - 1;
        shift_ = 64 - std::countr_zero(slots_.size());
    }

    void prefetch(const detail::CellKey& key) const {
        __builtin_prefetch(&slots_[slotFor(key)], 1, 3);
    }

    // The group of the key, giving it `fresh` when it is new.
    uint32_t find(const detail::CellKey& key, uint32_t fresh, bool& inserted) {
        size_t i = slotFor(key);
        while (true) {
            Slot& slot = slots_[i];
            if (slot.groupPlusOne == 0) {
                slot = Slot{key.x, key.y, key.z, fresh + 1};
                inserted = true;
                return fresh;
            }
            if (slot.x == key.x && slot.y == key.y && slot.z == key.z) {
                inserted = false;
                return slot.groupPlusOne - 1;
            }
            i = (i + 1) & mask_;
        }
    }

  private:
    struct Slot {
        int32_t x, y, z;
        uint32_t groupPlusOne;
    };
    static size_t capacityFor(size_t keys) {
        size_t capacity = 16;
        while (capacity < keys * 2) capacity *= 2;
        return capacity;
    }
    size_t slotFor(const detail::CellKey& key) const {
        return static_cast<size_t>(key.hash >> shift_) & mask_;
    }

    detail::ZeroedArray<Slot> slots_;
    size_t mask_ = 0;
    int shift_ = 0;
};

}  // namespace

void MeshBuilder::reserve(size_t vertices, size_t triangles) {
    reserveMore(positions, vertices);
    reserveMore(normals, vertices);
    reserveMore(uvs, vertices);
    reserveMore(indices, triangles * 3);
}

uint32_t MeshBuilder::addVertex(glm::vec3 position, glm::vec3 normal, glm::vec2 uv) {
    const size_t index = positions.size();
    if (index >= indexLimit) {
        programmingError("MeshBuilder::addVertex: vertex %zu does not fit 32-bit indices", index);
    }
    positions.push_back(position);
    normals.push_back(normal);
    uvs.push_back(uv);
    return static_cast<uint32_t>(index);
}

void MeshBuilder::addTriangle(uint64_t a, uint64_t b, uint64_t c) {
    const uint64_t count = positions.size();
    if (a >= count || b >= count || c >= count) {
        programmingError("MeshBuilder::addTriangle: (%llu, %llu, %llu) beyond %llu vertices",
                         static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                         static_cast<unsigned long long>(c),
                         static_cast<unsigned long long>(count));
    }
    indices.push_back(static_cast<uint32_t>(a));
    indices.push_back(static_cast<uint32_t>(b));
    indices.push_back(static_cast<uint32_t>(c));
}

void MeshBuilder::addGrid(uint64_t base, int rows, int columns) {
    if (rows <= 0 || columns <= 0) return;
    const uint64_t s = static_cast<uint64_t>(columns) + 1;
    const uint64_t end = base + (static_cast<uint64_t>(rows) + 1) * s;
    if (end > positions.size()) {
        programmingError("MeshBuilder::addGrid: index %llu beyond %zu vertices",
                         static_cast<unsigned long long>(end - 1), positions.size());
    }
    reserveMore(indices, static_cast<size_t>(rows) * static_cast<size_t>(columns) * 6);
    for (uint64_t r = 0; r < static_cast<uint64_t>(rows); ++r) {
        for (uint64_t c = 0; c < static_cast<uint64_t>(columns); ++c) {
            const auto a = static_cast<uint32_t>(base + r * s + c);
            const auto s32 = static_cast<uint32_t>(s);
            indices.insert(indices.end(), {a, a + 1, a + s32 + 1, a, a + s32 + 1, a + s32});
        }
    }
}

SphereResolution MeshBuilder::sphereResolution(int minimum, int maximum, float radius) {
    // A coarse build for the moving view lets the many tiny beads of the flower centres drop
    // below the floor a still needs.
    if (coarseningFactor() < 1.0f) minimum = std::min(minimum, 3);
    return sphereResolution(minimum, maximum, radius, detailScale());
}

SphereResolution MeshBuilder::sphereResolution(int minimum, int maximum, float radius,
                                               float detail) {
    if (minimum > maximum) {
        programmingError("MeshBuilder::sphereResolution: minimum %d above maximum %d", minimum,
                         maximum);
    }
    int n = minimum;
    if (radius > 0.0f) {
        const float chord = std::sqrt(8.0f * radius * 5e-5f);
        const float count = std::ceil(pi * radius * detail / chord);
        if (!std::isfinite(count) || count >= static_cast<float>(maximum)) {
            n = maximum;
        } else if (count > static_cast<float>(minimum)) {
            n = static_cast<int>(count);
        }
    }
    return {n, 2 * n};
}

namespace {

// cos and sin of 2π j / segments for j = 0 … segments, the same calls as inline, made once per
// sphere or tube instead of once per ring: stems and centre spheres have hundreds of rings and
// thousands of spheres between them.
class Circle {
  public:
    explicit Circle(int segments) {
        const size_t count = static_cast<size_t>(segments) + 1;
        if (count > inlineCount) {
            spilled_.resize(2 * count);
            cosines_ = spilled_.data();
            sines_ = spilled_.data() + count;
        }
        for (int j = 0; j <= segments; ++j) {
            const float angle = twoPi * static_cast<float>(j) / static_cast<float>(segments);
            cosines_[j] = std::cos(angle);
            sines_[j] = std::sin(angle);
        }
    }
    Circle(const Circle&) = delete;
    Circle& operator=(const Circle&) = delete;

    float cosine(int j) const { return cosines_[j]; }
    float sine(int j) const { return sines_[j]; }

  private:
    // Spheres have at most 56 segments and stems 48 sides; larger circles go to the heap.
    static constexpr size_t inlineCount = 65;
    float inline_[2 * inlineCount];
    float* cosines_ = inline_;
    float* sines_ = inline_ + inlineCount;
    std::vector<float> spilled_;
};

// Visits the latitude–longitude directions of a sphere of `resolution`, row by row.
template <typename Visit>
void sphereDirections(SphereResolution resolution, Visit&& visit) {
    const Circle circle(resolution.segments);
    for (int i = 0; i <= resolution.rings; ++i) {
        const float theta = pi * static_cast<float>(i) / static_cast<float>(resolution.rings);
        const float sinTheta = std::sin(theta), cosTheta = std::cos(theta);
        for (int j = 0; j <= resolution.segments; ++j) {
            const glm::vec3 d{sinTheta * circle.cosine(j), cosTheta, sinTheta * circle.sine(j)};
            const glm::vec2 uv{static_cast<float>(j) / static_cast<float>(resolution.segments),
                               static_cast<float>(i) / static_cast<float>(resolution.rings)};
            visit(d, uv);
        }
    }
}

}  // namespace

void MeshBuilder::addSphere(glm::vec3 center, float radius, float resolutionScale) {
    const SphereResolution resolution = sphereResolution(4, 28, radius * resolutionScale);
    const auto first = static_cast<uint64_t>(positions.size());
    reserve(static_cast<size_t>(resolution.rings + 1) * (resolution.segments + 1),
            static_cast<size_t>(resolution.rings) * resolution.segments * 2);
    sphereDirections(resolution,
                     [&](glm::vec3 d, glm::vec2 uv) { addVertex(center + radius * d, d, uv); });
    addGrid(first, resolution.rings, resolution.segments);
}

void MeshBuilder::addEllipsoid(glm::vec3 center, float radius, float resolutionScale,
                               float flatness, glm::vec3 axis) {
    const SphereResolution resolution = sphereResolution(4, 28, radius * resolutionScale);
    const float f = std::max(flatness, 0.05f);
    const float normalSquash = 1.0f - 1.0f / f;
    const auto first = static_cast<uint64_t>(positions.size());
    reserve(static_cast<size_t>(resolution.rings + 1) * (resolution.segments + 1),
            static_cast<size_t>(resolution.rings) * resolution.segments * 2);
    sphereDirections(resolution, [&](glm::vec3 d, glm::vec2 uv) {
        const glm::vec3 p = radius * d;
        const glm::vec3 squashed = p - (1.0f - f) * glm::dot(p, axis) * axis;
        const glm::vec3 normal = glm::normalize(d - normalSquash * glm::dot(d, axis) * axis);
        addVertex(center + squashed, normal, uv);
    });
    addGrid(first, resolution.rings, resolution.segments);
}

void MeshBuilder::sweepTube(std::span<const glm::vec3> points, const TubeSweep& sweep,
                            const std::function<float(float)>& radius) {
    const std::vector<Frame> frames = Curve::frames(points);
    const size_t n = frames.size();
    if (n < 2) return;
    if (diagnosing()) {
        if (auto line = Curve::kinkReport(points, radius)) trace(*line);
    }

    // Fewer than three sides is no tube at all.
    const int sides = std::max(sweep.sides, 3);
    const TubeCap& cap = sweep.cap;
    const bool slanted = !cap.flat;
    const int firstSegments =
        (sweep.keepFirstRing || cap.flat) ? sides : std::max(sides, sweep.firstRingSides);

    const glm::vec3 t0 = frames[0].tangent;
    glm::vec3 cutDirection{0.0f};
    {
        const glm::vec3 projected = cap.reference - t0 * glm::dot(cap.reference, t0);
        const float length = glm::length(projected);
        if (length > 1e-6f) cutDirection = projected / length;
    }

    const size_t ringVertices = static_cast<size_t>(sides) + 1;
    const size_t vertexTotal = static_cast<size_t>(firstSegments) + 1 + (n - 1) * ringVertices +
                               (sweep.startCap ? 1 : 0) + (sweep.endCap ? 1 : 0);
    const size_t triangleTotal = 2 * static_cast<size_t>(sides) * (n - 2) +
                                 static_cast<size_t>(firstSegments + sides) +
                                 (sweep.startCap ? firstSegments : 0) + (sweep.endCap ? sides : 0);
    reserve(vertexTotal, triangleTotal);

    const auto first = static_cast<uint64_t>(positions.size());
    const Circle ring(sides);
    const Circle firstRing(firstSegments);
    for (size_t i = 0; i < n; ++i) {
        const Frame& frame = frames[i];
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        const float r = radius(t);
        const int segments = i == 0 ? firstSegments : sides;
        const Circle& circle = i == 0 ? firstRing : ring;
        for (int j = 0; j <= segments; ++j) {
            const glm::vec3 d = circle.cosine(j) * frame.normal + circle.sine(j) * frame.binormal;
            glm::vec3 position = frame.position + r * d;
            if (i == 0 && slanted) {
                position += frame.tangent * (-r * cap.slant * glm::dot(d, cutDirection));
            }
            addVertex(position, d, {static_cast<float>(j) / static_cast<float>(segments), t});
        }
    }

    const uint64_t second = first + static_cast<uint64_t>(firstSegments) + 1;
    if (firstSegments == sides) {
        addGrid(first, static_cast<int>(n - 1), sides);
    } else {
        // Zip the finer first ring onto the second by angle; a first ring of k × sides segments
        // becomes fans of k triangles per segment, closed by one triangle on the second ring.
        uint64_t i0 = 0, i1 = 0;
        const auto outer = static_cast<uint64_t>(firstSegments);
        const auto inner = static_cast<uint64_t>(sides);
        while (i0 < outer || i1 < inner) {
            const bool advanceFirst =
                i1 == inner || (i0 < outer && (i0 + 1) * inner <= (i1 + 1) * outer);
            if (advanceFirst) {
                addTriangle(first + i0, first + i0 + 1, second + i1);
                ++i0;
            } else {
                addTriangle(second + i1, first + i0, second + i1 + 1);
                ++i1;
            }
        }
        addGrid(second, static_cast<int>(n - 2), sides);
    }

    // Caps wind so that their faces look the way their normals point (outwards), like the sides.
    if (sweep.startCap) {
        const glm::vec3 normal = slanted ? glm::normalize(-cap.slant * cutDirection - t0) : -t0;
        const uint32_t centre = addVertex(frames[0].position, normal, {0.5f, 0.0f});
        for (uint64_t j = 0; j < static_cast<uint64_t>(firstSegments); ++j) {
            addTriangle(centre, first + j + 1, first + j);
        }
    }
    if (sweep.endCap) {
        const Frame& last = frames[n - 1];
        const uint64_t ring = second + (n - 2) * ringVertices;
        const uint32_t centre = addVertex(last.position, last.tangent, {0.5f, 1.0f});
        for (uint64_t j = 0; j < static_cast<uint64_t>(sides); ++j) {
            addTriangle(centre, ring + j, ring + j + 1);
        }
    }
}

void MeshBuilder::weldNormals(float cell) {
    const size_t count = positions.size();
    if (!(cell > 0.0f) || !std::isfinite(cell)) {
        programmingError("MeshBuilder::weldNormals: cell %g", static_cast<double>(cell));
    }
    if (count == 0) return;
    if (count > indexLimit) {
        programmingError("MeshBuilder::weldNormals: %zu vertices", count);
    }

    // Groups are numbered in order of first appearance. Table probes are random accesses, so
    // the keys of the vertices a little ahead are computed and their slots fetched while this
    // one is looked up. The loops work on plain floats: assembling vector temporaries on the
    // stack stalls store forwarding and costs more than the arithmetic.
    CellTable table(count);
    detail::ZeroedArray<uint32_t> groupOf(count);
    uint32_t groups = 0;
    constexpr size_t lookahead = 32;
    struct Ahead {
        int32_t x[lookahead], y[lookahead], z[lookahead];
        uint64_t hash[lookahead];
    } ahead;
    auto prepare = [&](size_t v) {
        const detail::CellKey key = detail::cellKeyOf(positions[v], cell);
        table.prefetch(key);
        const size_t slot = v % lookahead;
        ahead.x[slot] = key.x;
        ahead.y[slot] = key.y;
        ahead.z[slot] = key.z;
        ahead.hash[slot] = key.hash;
    };
    for (size_t v = 0; v < std::min(lookahead, count); ++v) prepare(v);
    for (size_t v = 0; v < count; ++v) {
        const size_t slot = v % lookahead;
        const detail::CellKey key{ahead.x[slot], ahead.y[slot], ahead.z[slot], ahead.hash[slot]};
        if (v + lookahead < count) prepare(v + lookahead);
        bool inserted = false;
        groupOf[v] = table.find(key, groups, inserted);
        if (inserted) ++groups;
    }

    // Unnormalised face normals weight each face by its area; each triangle adds to its three
    // groups in triangle order, which fixes the rounding.
    detail::ZeroedArray<glm::vec3> sums(groups);
    const size_t indexCount = indices.size() - indices.size() % 3;
    const glm::vec3* p = positions.data();
    const uint32_t* index = indices.data();
    for (size_t k = 0; k < indexCount; k += 3) {
        const uint32_t i0 = index[k], i1 = index[k + 1], i2 = index[k + 2];
        if (i0 >= count || i1 >= count || i2 >= count) {
            programmingError(
                "MeshBuilder::weldNormals: triangle %zu (%u, %u, %u) beyond %zu vertices", k / 3,
                i0, i1, i2, count);
        }
        const float ax = p[i1].x - p[i0].x, ay = p[i1].y - p[i0].y, az = p[i1].z - p[i0].z;
        const float bx = p[i2].x - p[i0].x, by = p[i2].y - p[i0].y, bz = p[i2].z - p[i0].z;
        const float fx = ay * bz - by * az;
        const float fy = az * bx - bz * ax;
        const float fz = ax * by - bx * ay;
        for (const uint32_t i : {i0, i1, i2}) {
            glm::vec3& sum = sums[groupOf[i]];
            sum.x += fx;
            sum.y += fy;
            sum.z += fz;
        }
    }
    for (glm::vec3& sum : sums) {
        const float length = glm::length(sum);
        sum = length > 1e-9f ? sum / length : glm::vec3(0.0f, 1.0f, 0.0f);
    }
    normals.resize(count);
    for (size_t v = 0; v < count; ++v) normals[v] = sums[groupOf[v]];
}

void MeshBuilder::append(const MeshBuilder& other, const Affine& transform) {
    // The arrays are inserted as ranges, which must not come from the vectors they go into.
    if (&other == this) {
        const MeshBuilder copy = other;
        append(copy, transform);
        return;
    }
    const size_t offset = positions.size();
    const size_t added = other.positions.size();
    if (offset + added > indexLimit + 1) {
        programmingError("MeshBuilder::append: %zu + %zu vertices exceed 32-bit indices", offset,
                         added);
    }
    if (other.normals.size() != added || other.uvs.size() != added) {
        programmingError("MeshBuilder::append: %zu positions with %zu normals and %zu uvs", added,
                         other.normals.size(), other.uvs.size());
    }
    // Flower heads append hundreds of thousands of vertices a bloom. Each value is made straight
    // into the array's new storage (no zero-filled resize first), and the matrices are held in
    // locals: stores through the output could otherwise alias `transform` and force every entry
    // to be reloaded per vertex. The arithmetic is glm's, term for term, so the bits are the
    // same as transforming vertex by vertex.
    const glm::mat3 linear = transform.linear;
    const glm::vec3 translation = transform.translation;
    const glm::mat3 normalFromLocal = glm::transpose(glm::inverse(linear));
    reserve(added, other.indices.size() / 3);
    appendMapped(positions, other.positions,
                 [linear, translation](glm::vec3 p) { return linear * p + translation; });
    appendMapped(normals, other.normals, [normalFromLocal](glm::vec3 normal) {
        const glm::vec3 n = normalFromLocal * normal;
        const float length = glm::length(n);
        // A singular transform gives non-finite normals; the comparison sends them up too.
        return std::isfinite(length) && length > 1e-6f ? n / length : glm::vec3(0.0f, 1.0f, 0.0f);
    });
    uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());

    // The indices are copied whole, then shifted and checked in one pass over the copy.
    const size_t indexOffset = indices.size();
    indices.insert(indices.end(), other.indices.begin(), other.indices.end());
    if (shiftIndices(indices.data() + indexOffset, other.indices.size(),
                     static_cast<uint32_t>(offset), added)) {
        const auto bad = std::find_if(other.indices.begin(), other.indices.end(),
                                      [added](uint32_t index) { return index >= added; });
        programmingError("MeshBuilder::append: index %u beyond %zu vertices", *bad, added);
    }
}

namespace {

void checkCounts(const MeshBuilder& mesh, const char* operation) {
    const size_t count = mesh.positions.size();
    if (mesh.normals.size() != count || mesh.uvs.size() != count) {
        programmingError("MeshBuilder::%s: %zu positions with %zu normals and %zu uvs", operation,
                         count, mesh.normals.size(), mesh.uvs.size());
    }
}

// The vectors are tightly packed floats, so the scene's packed arrays are straight copies.
template <typename Vector>
std::vector<float> packed(const std::vector<Vector>& values) {
    static_assert(sizeof(Vector) == Vector::length() * sizeof(float));
    if (values.empty()) return {};
    const float* first = glm::value_ptr(values.front());
    return std::vector<float>(first, first + values.size() * Vector::length());
}

std::shared_ptr<Geometry> makeGeometry(const MeshBuilder& mesh,
                                       std::vector<uint32_t> wholeTriangles) {
    std::vector<GeometryElement> elements(1);
    elements.front().indices = std::move(wholeTriangles);
    return std::make_shared<Geometry>(packed(mesh.positions), packed(mesh.normals),
                                      packed(mesh.uvs), std::move(elements));
}

std::unique_ptr<Node> makeNode(std::shared_ptr<Geometry> geometry,
                               std::shared_ptr<Material> material) {
    auto result = std::make_unique<Node>();
    result->geometry = std::move(geometry);
    // A null material leaves the list empty: the scene then draws its default material.
    if (material) result->geometry->materials = {std::move(material)};
    return result;
}

}  // namespace

std::shared_ptr<Geometry> MeshBuilder::geometry() const& {
    checkCounts(*this, "geometry");
    return makeGeometry(*this,
                        std::vector<uint32_t>(indices.begin(), indices.end() - indices.size() % 3));
}

std::shared_ptr<Geometry> MeshBuilder::geometry() && {
    checkCounts(*this, "geometry");
    indices.resize(indices.size() - indices.size() % 3);
    std::shared_ptr<Geometry> result = makeGeometry(*this, std::move(indices));
    *this = MeshBuilder();
    return result;
}

std::unique_ptr<Node> MeshBuilder::node(std::shared_ptr<Material> material) const& {
    if (indices.size() < 3) return nullptr;
    return makeNode(geometry(), std::move(material));
}

std::unique_ptr<Node> MeshBuilder::node(std::shared_ptr<Material> material) && {
    if (indices.size() < 3) return nullptr;
    return makeNode(std::move(*this).geometry(), std::move(material));
}

}  // namespace posella
