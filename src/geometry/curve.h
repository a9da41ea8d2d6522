#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

namespace posella {

// One frame along a polyline: tangent, normal and binormal are unit length and
// binormal = cross(tangent, normal).
struct Frame {
    glm::vec3 position{0.0f};
    glm::vec3 tangent{0.0f, 1.0f, 0.0f};
    glm::vec3 normal{1.0f, 0.0f, 0.0f};
    glm::vec3 binormal{0.0f, 0.0f, -1.0f};

    friend bool operator==(const Frame&, const Frame&) = default;
};

struct Curve {
    // Frames that follow the polyline without twisting (each normal is the previous one with its
    // component along the new tangent removed). Fewer than two points give no frames.
    static std::vector<Frame> frames(std::span<const glm::vec3> points);

    // The diagnostic line for the sharpest interior turn of a polyline when a tube of the given
    // radius profile (t = index / (n − 1)) would fold over itself there, i.e. when the shorter
    // segment at the turn is shorter than radius × angle; absent otherwise.
    static std::optional<std::string> kinkReport(std::span<const glm::vec3> points,
                                                 const std::function<float(float)>& radius);
};

// A float written as the shortest text that reads back to the same value, with ".0" on whole
// numbers ("1.0", "0.25", "1e-05").
std::string shortestText(float value);

}  // namespace posella
