#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/material.h"

namespace posella {

struct BoundingBox {
    glm::vec3 min{0};
    glm::vec3 max{0};

    glm::vec3 center() const { return (min + max) * 0.5f; }
    glm::vec3 size() const { return max - min; }
    friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

// One triangle list with 32-bit indices, drawn with the geometry's material at materialIndex
// (taken modulo the number of materials, as SceneKit does).
struct GeometryElement {
    std::vector<uint32_t> indices;
    int materialIndex = 0;

    size_t triangleCount() const { return indices.size() / 3; }
    friend bool operator==(const GeometryElement&, const GeometryElement&) = default;
};

// The floor's planar reflection: the reflection fades from `reflectivity` at
// `reflectionFalloffStart` metres above the floor to nothing at `reflectionFalloffEnd`
// (an end of 0 or below the start means no falloff).
struct FloorReflection {
    float reflectivity = 0.25f;
    float reflectionFalloffStart = 0;
    float reflectionFalloffEnd = 0;
    friend bool operator==(const FloorReflection&, const FloorReflection&) = default;
};

// A triangle mesh: packed single-precision vertex data (3 floats per position, 3 per normal,
// 2 per texture coordinate), triangle elements and a material list. Geometry is shared between
// nodes through std::shared_ptr. Every change of the vertex data or elements bumps `revision()`
// so that the renderer re-uploads exactly what changed; materials are read every frame.
// Thread safety: not synchronised; build it on any thread, then hand it to the scene's thread.
class Geometry {
  public:
    Geometry() = default;
    Geometry(std::vector<float> positions, std::vector<float> normals, std::vector<float> texcoords,
             std::vector<GeometryElement> elements);

    // A width × height rectangle in the local xy plane, centred, facing +z (SceneKit's plane).
    static std::shared_ptr<Geometry> makePlane(float width, float height);
    // A floor in the xz plane at y = 0 facing +y, `extent` metres across, with a planar
    // reflection. Large enough by default to reach the horizon through fog.
    static std::shared_ptr<Geometry> makeFloor(FloorReflection reflection = {}, float extent = 200);

    // Each array must hold whole vertices; normals and texcoords may be empty, or must describe
    // as many vertices as positions. Violations stop the program with a message.
    void setPositions(std::vector<float> positions);
    void setNormals(std::vector<float> normals);
    void setTexcoords(std::vector<float> texcoords);
    void setElements(std::vector<GeometryElement> elements);
    void addElement(GeometryElement element);

    const std::vector<float>& positions() const { return positions_; }
    const std::vector<float>& normals() const { return normals_; }
    const std::vector<float>& texcoords() const { return texcoords_; }
    const std::vector<GeometryElement>& elements() const { return elements_; }

    size_t vertexCount() const { return positions_.size() / 3; }
    size_t triangleCount() const;

    std::vector<std::shared_ptr<Material>> materials;
    // The first material, made (white Blinn) when the list is empty, as SceneKit does.
    const std::shared_ptr<Material>& firstMaterial();
    // The material drawn for element `elementIndex`; null when the list is empty.
    std::shared_ptr<Material> materialForElement(size_t elementIndex) const;

    // Present on floors: the planar reflection the renderer draws on this geometry.
    std::optional<FloorReflection> floor;

    // Axis-aligned box of the referenced vertices in local space (all zeros when empty).
    BoundingBox boundingBox() const;

    // A process-unique identity (never reused, unlike an address) and a counter of data changes.
    uint64_t id() const { return id_; }
    uint64_t revision() const { return revision_; }

  private:
    void changed();

    std::vector<float> positions_;
    std::vector<float> normals_;
    std::vector<float> texcoords_;
    std::vector<GeometryElement> elements_;
    mutable std::optional<BoundingBox> bounds_;
    uint64_t id_ = nextId();
    uint64_t revision_ = 0;

    static uint64_t nextId();
};

}  // namespace posella
