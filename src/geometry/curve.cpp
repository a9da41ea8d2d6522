/*
 * Builds twist-free frames along a polyline and reports where a tube swept along it would fold.
 * `frames` takes each tangent from `tangentAt`, seeds the first normal with `normalAcross`, then
 * carries the normal forward by projecting the previous one off each new tangent. `kinkReport`
 * finds the sharpest interior turn and compares its shorter segment with radius × angle.
 * `shortestText` formats the report's numbers.
 */
#include "geometry/curve.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <glm/geometric.hpp>

namespace posella {
namespace {

constexpr glm::vec3 up{0.0f, 1.0f, 0.0f};

// Falls back when the difference is no longer than `minimumLength`, e.g. coincident points,
// instead of dividing by near zero.
glm::vec3 directionOr(glm::vec3 difference, float minimumLength, glm::vec3 fallback) {
    const float length = glm::length(difference);
    return length > minimumLength ? difference / length : fallback;
}

// Needs at least two points. Interior tangents span both neighbours (i − 1 to i + 1), so they
// bisect the turn; the ends use their one segment.
glm::vec3 tangentAt(std::span<const glm::vec3> p, size_t i) {
    const size_t n = p.size();
    glm::vec3 difference;
    if (i == 0) {
        difference = p[1] - p[0];
    } else if (i == n - 1) {
        difference = p[n - 1] - p[n - 2];
    } else {
        difference = p[i + 1] - p[i - 1];
    }
    return directionOr(difference, 1e-9f, up);
}

// A unit vector across the tangent: the cross product with z, or with x when the tangent runs
// (almost) along z.
glm::vec3 normalAcross(glm::vec3 tangent) {
    glm::vec3 n = glm::cross(tangent, glm::vec3(0.0f, 0.0f, 1.0f));
    if (glm::length(n) < 1e-4f) n = glm::cross(tangent, glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::normalize(n);
}

}  // namespace

std::vector<Frame> Curve::frames(std::span<const glm::vec3> points) {
    const size_t n = points.size();
    std::vector<Frame> result;
    if (n < 2) return result;
    result.reserve(n);
    glm::vec3 normal{0.0f};
    for (size_t i = 0; i < n; ++i) {
        const glm::vec3 tangent = tangentAt(points, i);
        if (i == 0) {
            normal = normalAcross(tangent);
        } else {
            // Removing only the component along the new tangent turns the normal no more than the
            // tangent turned, so the frames do not twist.
            const glm::vec3 projected = normal - tangent * glm::dot(normal, tangent);
            const float length = glm::length(projected);
            // The tangent turned onto the previous normal: start a fresh normal across it. The z
            // cross product alone would vanish for a tangent along z, so it falls back to x.
            normal = length > 1e-6f ? projected / length : normalAcross(tangent);
        }
        result.push_back({points[i], tangent, normal, glm::cross(tangent, normal)});
    }
    return result;
}

std::optional<std::string> Curve::kinkReport(std::span<const glm::vec3> points,
                                             const std::function<float(float)>& radius) {
    const size_t n = points.size();
    if (n < 3) return std::nullopt;
    // Stays −1 when every interior point has a zero-length segment, which returns nullopt below.
    float worstAngle = -1.0f;
    size_t worstIndex = 0;
    float worstChord = 0.0f;
    for (size_t i = 1; i + 1 < n; ++i) {
        const glm::vec3 incoming = points[i] - points[i - 1];
        const glm::vec3 outgoing = points[i + 1] - points[i];
        const float lengthIn = glm::length(incoming);
        const float lengthOut = glm::length(outgoing);
        if (lengthIn <= 1e-9f || lengthOut <= 1e-9f) continue;
        const float cosine = glm::dot(incoming / lengthIn, outgoing / lengthOut);
        const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
        // Strict comparison keeps the earliest index on ties.
        if (angle > worstAngle) {
            worstAngle = angle;
            worstIndex = i;
            worstChord = std::min(lengthIn, lengthOut);
        }
    }
    if (worstAngle < 0.0f) return std::nullopt;
    // For example, with 5 points and the worst turn at index 2, t = 2 / 4 = 0.5.
    const float t = static_cast<float>(worstIndex) / static_cast<float>(n - 1);
    const float r = radius(t);
    // Negated so a NaN ratio (0 / 0) gives no report. For example, chord 0.1 with radius 0.2 gives
    // 0.5, which is below an angle of 0.6, so a report follows.
    if (!(worstChord / r < worstAngle)) return std::nullopt;
    return "KINK turn " + shortestText(worstAngle) + " at " + std::to_string(worstIndex) + "/" +
           std::to_string(n - 1) + " chord " + shortestText(worstChord) + " radius " +
           shortestText(r) + " bendRadius " + shortestText(worstChord / worstAngle);
}

std::string shortestText(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // A failed conversion leaves the text empty.
    std::string text(buffer, error == std::errc() ? end : buffer);
    // For example, 1 prints as "1" and becomes "1.0"; "inf" and "nan" are left as they are.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace posella
