#pragma once

#include <QImage>
#include <memory>

#include "scene/scene.h"

namespace posella::test {

// Small meshes for renderer tests (the real mesh tools live elsewhere).
std::shared_ptr<Geometry> makeSphere(float radius, int rings = 32, int segments = 48);
std::shared_ptr<Geometry> makeBox(glm::vec3 size);

// A studio-like equirectangular environment: soft light blobs over a sky gradient.
QImage makeStudioEnvironment(int width = 256, int height = 128);

std::shared_ptr<Material> makePbr(glm::vec3 srgb, float roughness, float metalness = 0);

// The renderer's test scene: a sphere ("sphere") and a box ("box") on a reflective floor
// ("table"), lit by a shadow-casting key light ("key") from the upper left front, an omni fill
// and a spot rim light, with the studio environment and a camera node ("camera") looking at
// the pair from the front.
struct StudioRig {
    Scene scene;
    Node* camera = nullptr;
    Node* sphere = nullptr;
    Node* box = nullptr;
    Node* table = nullptr;
    Node* key = nullptr;
    StudioRig();
    // The full look for pictures: depth of field focused on the sphere, bloom, vignette, fog.
    void useShowcaseCamera();
};

}  // namespace posella::test
