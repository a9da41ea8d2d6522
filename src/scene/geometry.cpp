/*
 * Holds vertex arrays and indexed triangle elements, checking each array's size whenever it is
 * set. Every edit bumps a revision counter and drops the cached bounding box, which boundingBox
 * rebuilds lazily from the indexed vertices. Each element picks its material by wrapping its
 * material index around the material list. The plane and floor factories build one quad each and
 * give it a default material.
 */
#include "scene/geometry.h"
#include "platform/check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <glm/common.hpp>

namespace posella {

namespace {

// Because fail is declared noreturn, the callers need no code after it.
[[noreturn]] void fail(const char* function, const char* what, size_t a, size_t b) {
    programmingError("%s: %s (%zu, %zu)", function, what, a, b);
}

}  // namespace

uint64_t Geometry::nextId() {
    // Ids start at 1, and each fetch_add returns a distinct value whatever the memory ordering.
    static std::atomic<uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

Geometry::Geometry(std::vector<float> positions, std::vector<float> normals,
                   std::vector<float> texcoords, std::vector<GeometryElement> elements) {
    // Each setter checks its array and calls changed, so a badly sized array fails during
    // construction.
    setPositions(std::move(positions));
    setNormals(std::move(normals));
    setTexcoords(std::move(texcoords));
    setElements(std::move(elements));
}

// Dropping the cached bounds keeps boundingBox from returning extents from before the edit.
void Geometry::changed() {
    ++revision_;
    bounds_.reset();
}

void Geometry::setPositions(std::vector<float> positions) {
    if (positions.size() % 3 != 0)
        fail("Geometry::setPositions", "float count not a multiple of 3", positions.size(), 3);
    positions_ = std::move(positions);
    changed();
}

void Geometry::setNormals(std::vector<float> normals) {
    if (normals.size() % 3 != 0)
        fail("Geometry::setNormals", "float count not a multiple of 3", normals.size(), 3);
    normals_ = std::move(normals);
    changed();
}

void Geometry::setTexcoords(std::vector<float> texcoords) {
    if (texcoords.size() % 2 != 0)
        fail("Geometry::setTexcoords", "float count not a multiple of 2", texcoords.size(), 2);
    texcoords_ = std::move(texcoords);
    changed();
}

void Geometry::setElements(std::vector<GeometryElement> elements) {
    elements_.clear();
    // Goes through addElement so that each element's index count is checked.
    for (auto& element : elements) addElement(std::move(element));
    changed();
}

void Geometry::addElement(GeometryElement element) {
    if (element.indices.size() % 3 != 0)
        fail("Geometry::addElement", "index count not a multiple of 3", element.indices.size(), 3);
    elements_.push_back(std::move(element));
    changed();
}

size_t Geometry::triangleCount() const {
    size_t count = 0;
    for (const auto& element : elements_) count += element.triangleCount();
    return count;
}

const std::shared_ptr<Material>& Geometry::firstMaterial() {
    // Creates a default material on demand, so the returned reference always points at an existing
    // entry. The factories call this for that reason.
    if (materials.empty()) materials.push_back(std::make_shared<Material>());
    return materials.front();
}

std::shared_ptr<Material> Geometry::materialForElement(size_t elementIndex) const {
    if (materials.empty()) return nullptr;
    if (elementIndex >= elements_.size())
        fail("Geometry::materialForElement", "element index beyond element count", elementIndex,
             elements_.size());
    const int n = int(materials.size());
    // Wraps negative or oversized indices into range. With 3 materials, index 4 gives 1 and index
    // −1 gives 2.
    const int i = ((elements_[elementIndex].materialIndex % n) + n) % n;
    return materials[size_t(i)];
}

BoundingBox Geometry::boundingBox() const {
    // Only vertices reached through element indices count, so positions that no element uses never
    // widen the box.
    if (bounds_) return *bounds_;
    const size_t vertices = vertexCount();
    glm::vec3 lo(std::numeric_limits<float>::max());
    glm::vec3 hi(std::numeric_limits<float>::lowest());
    bool any = false;
    for (const auto& element : elements_) {
        for (uint32_t index : element.indices) {
            if (index >= vertices)
                fail("Geometry::boundingBox", "index beyond vertex count", index, vertices);
            const glm::vec3 p(positions_[3 * index], positions_[3 * index + 1],
                              positions_[3 * index + 2]);
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
            any = true;
        }
    }
    // With no indices at all, a default BoundingBox is cached instead of the inverted max/lowest
    // pair.
    bounds_ = any ? BoundingBox{lo, hi} : BoundingBox{};
    return *bounds_;
}

std::shared_ptr<Geometry> Geometry::makePlane(float width, float height) {
    // Centred on the origin in the xy plane, facing +z. A 2×1 plane spans x −1…1 and y −0.5…0.5.
    const float x = width * 0.5f, y = height * 0.5f;
    auto geometry =
        std::make_shared<Geometry>(std::vector<float>{-x, -y, 0, x, -y, 0, x, y, 0, -x, y, 0},
                                   std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                                   // Texture rows run top to bottom, as in SceneKit.
                                   std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0},
                                   std::vector<GeometryElement>{{{0, 1, 2, 0, 2, 3}, 0}});
    geometry->firstMaterial();
    return geometry;
}

std::shared_ptr<Geometry> Geometry::makeFloor(FloorReflection reflection, float extent) {
    // Lies at y 0 facing +y, with texture u equal to x and v equal to z. A 10-metre floor
    // therefore runs from −5 to 5 in both.
    const float h = extent * 0.5f;
    // Texture coordinates in metres so that repeating textures keep their scale.
    auto geometry =
        std::make_shared<Geometry>(std::vector<float>{-h, 0, h, h, 0, h, h, 0, -h, -h, 0, -h},
                                   std::vector<float>{0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0},
                                   std::vector<float>{-h, h, h, h, h, -h, -h, -h},
                                   std::vector<GeometryElement>{{{0, 1, 2, 0, 2, 3}, 0}});
    geometry->floor = reflection;
    geometry->firstMaterial();
    return geometry;
}

}  // namespace posella
