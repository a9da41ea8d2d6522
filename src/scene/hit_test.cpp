/*
 * Finds where a world-space ray crosses the triangle meshes of a node tree, and builds camera rays
 * through image points. hitTest rejects a zero direction, then visit walks the tree depth first.
 * For each visible node with geometry, visit moves the ray into the node's local space, screens it
 * against the local bounding box, tests every triangle and keeps only the nearest crossing. The
 * collected hits are then ordered by world distance.
 */
#include "scene/hit_test.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

namespace posella {

namespace {

// Slab test: clips [0, ∞) against each axis's pair of planes. Starting tNear at 0 rejects boxes
// wholly behind the origin but accepts one that contains it. For example, origin (0,0,5),
// direction (0,0,−1) and box −1…1 give t 6 and 4 on z, swapped to 4…6, so the ray hits.
bool rayHitsBox(glm::vec3 origin, glm::vec3 direction, const BoundingBox& box) {
    float tNear = 0, tFar = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis) {
        const float d = direction[axis];
        // A ray parallel to this axis can only hit if its origin already lies between the two
        // planes.
        if (std::abs(d) < 1e-30f) {
            if (origin[axis] < box.min[axis] || origin[axis] > box.max[axis]) return false;
            continue;
        }
        float t0 = (box.min[axis] - origin[axis]) / d;
        float t1 = (box.max[axis] - origin[axis]) / d;
        if (t0 > t1) std::swap(t0, t1);
        tNear = std::max(tNear, t0);
        tFar = std::min(tFar, t1);
        if (tNear > tFar) return false;
    }
    return true;
}

// Möller–Trumbore, both faces; returns the ray parameter or a negative value.
float intersect(glm::vec3 origin, glm::vec3 direction, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
    const glm::vec3 e1 = b - a, e2 = c - a;
    const glm::vec3 p = glm::cross(direction, e2);
    const float det = glm::dot(e1, p);
    // A near-zero determinant means the ray runs parallel to the triangle's plane.
    if (std::abs(det) < 1e-20f) return -1;
    const float inv = 1.0f / det;
    const glm::vec3 s = origin - a;
    const float u = glm::dot(s, p) * inv;
    // u and v are barycentric coordinates; outside 0…1, or with u + v > 1, the crossing point lies
    // off the triangle.
    if (u < 0 || u > 1) return -1;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(direction, q) * inv;
    if (v < 0 || u + v > 1) return -1;
    return glm::dot(e2, q) * inv;
}

void visit(Node& node, const Ray& ray, std::vector<HitResult>& hits) {
    if (node.isHidden()) return;
    if (const Geometry* geometry = node.geometry.get(); geometry && geometry->vertexCount() > 0) {
        const glm::mat4& worldFromLocal = node.worldFromLocal();
        const glm::mat4 localFromWorld = glm::inverse(worldFromLocal);
        const glm::vec3 origin = glm::vec3(localFromWorld * glm::vec4(ray.origin, 1));
        // w = 0 drops translation. The direction stays unnormalised, so the returned ray
        // parameters are local and are compared only within this node.
        const glm::vec3 direction = glm::vec3(localFromWorld * glm::vec4(ray.direction, 0));
        if (rayHitsBox(origin, direction, geometry->boundingBox())) {
            const auto& positions = geometry->positions();
            auto vertex = [&](uint32_t i) {
                return glm::vec3(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
            };
            float best = std::numeric_limits<float>::max();
            size_t bestElement = 0, bestTriangle = 0;
            glm::vec3 bestNormal(0);
            const size_t vertices = geometry->vertexCount();
            const auto& elements = geometry->elements();
            for (size_t e = 0; e < elements.size(); ++e) {
                const auto& indices = elements[e].indices;
                // A trailing one or two indices that do not make a whole triangle are ignored.
                for (size_t t = 0; t + 2 < indices.size(); t += 3) {
                    // Triangles with an index past the vertex count are skipped instead of read
                    // out of range.
                    if (indices[t] >= vertices || indices[t + 1] >= vertices ||
                        indices[t + 2] >= vertices)
                        continue;
                    const glm::vec3 a = vertex(indices[t]), b = vertex(indices[t + 1]),
                                    c = vertex(indices[t + 2]);
                    const float hit = intersect(origin, direction, a, b, c);
                    if (hit >= 0 && hit < best) {
                        best = hit;
                        bestElement = e;
                        bestTriangle = t / 3;
                        // Unnormalised face normal in local space; its sign follows the winding
                        // order.
                        bestNormal = glm::cross(b - a, c - a);
                    }
                }
            }
            if (best < std::numeric_limits<float>::max()) {
                HitResult result;
                result.node = &node;
                result.worldPoint =
                    glm::vec3(worldFromLocal * glm::vec4(origin + best * direction, 1));
                // The transpose of the inverse transforms normals, so they stay perpendicular to
                // the surface under non-uniform scale.
                const glm::mat3 normalFromLocal = glm::transpose(glm::mat3(localFromWorld));
                const glm::vec3 n = normalFromLocal * bestNormal;
                // A degenerate triangle gives a zero normal, which is left as is instead of
                // normalised.
                result.worldNormal = glm::length(n) > 0 ? glm::normalize(n) : n;
                // Distance is measured in world space so that hits from nodes with different
                // scales sort correctly.
                result.distance = glm::length(result.worldPoint - ray.origin);
                result.elementIndex = bestElement;
                result.triangleIndex = bestTriangle;
                hits.push_back(result);
            }
        }
    }
    // Children are visited even when this node has no geometry or its box was missed, since each
    // child has its own transform.
    for (const auto& child : node.children()) visit(*child, ray, hits);
}

}  // namespace

std::vector<HitResult> hitTest(Node& root, const Ray& ray) {
    std::vector<HitResult> hits;
    if (glm::dot(ray.direction, ray.direction) <= 0) return hits;
    visit(root, ray, hits);
    // A stable sort keeps hits at equal distance in traversal order, parents before their
    // children.
    std::stable_sort(hits.begin(), hits.end(), [](const HitResult& a, const HitResult& b) {
        return a.distance < b.distance;
    });
    return hits;
}

Ray rayThroughImage(const Node& cameraNode, float ndcX, float ndcY, float aspect) {
    // A node without a camera uses a default Camera.
    const Camera camera = cameraNode.camera ? *cameraNode.camera : Camera{};
    const float tanHalf = std::tan(camera.fieldOfViewY() * 0.5f);
    // This point lies on the image plane at z = −1, along the camera's −z view axis. For example,
    // ndc (1, 0) with a vertical field of view of 90° and an aspect of 2 gives (2, 0, −1).
    const glm::vec3 local(ndcX * tanHalf * aspect, ndcY * tanHalf, -1);
    Ray ray;
    ray.origin = cameraNode.worldPosition();
    ray.direction = glm::normalize(cameraNode.convertVectorTo(local, nullptr));
    return ray;
}

}  // namespace posella
