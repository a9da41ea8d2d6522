#pragma once

#include <glm/vec3.hpp>

namespace posella {

// One place where something grows.
struct Slot {
    glm::vec3 position{0.0f};         // where the head or sprig sits, metres
    glm::vec3 direction{0, 1.0f, 0};  // unit vector the head faces
    float radius = 0;                 // head radius; accents 0.02, fillers 0.016
    float azimuth = 0;                // the angle laid out at, after card avoidance

    friend bool operator==(const Slot&, const Slot&) = default;
};

// A sphere a stem or leaf keeps out of, and that the cards are seated around.
struct CollisionSphere {
    glm::vec3 center{0.0f};
    float radius = 0;
    friend bool operator==(const CollisionSphere&, const CollisionSphere&) = default;
};

}  // namespace posella
