#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "scene/node.h"

namespace posella {

// A ray in world space; `direction` need not be unit length.
struct Ray {
    glm::vec3 origin{0};
    glm::vec3 direction{0, 0, -1};
};

struct HitResult {
    Node* node = nullptr;
    glm::vec3 worldPoint{0};
    glm::vec3 worldNormal{0};
    // World-space distance from the ray's origin.
    float distance = 0;
    size_t elementIndex = 0;
    size_t triangleIndex = 0;
};

// Every node below and including `root` whose geometry the ray crosses at or beyond its origin,
// nearest first, each node once (at its nearest crossing). Hidden nodes and everything under
// them are skipped; both faces of a triangle count.
std::vector<HitResult> hitTest(Node& root, const Ray& ray);

// The ray from a camera node through a point of its image, given in normalised device
// coordinates (−1…1, +y up) for an image aspect ratio width ÷ height.
Ray rayThroughImage(const Node& cameraNode, float ndcX, float ndcY, float aspect);

}  // namespace posella
