#include "composer/stem_router.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "geometry/detail_scale.h"

namespace posella {
namespace {

glm::vec3 bezier(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, float t) {
    const float s = 1.0f - t;
    const float b0 = s * s * s, b1 = 3.0f * s * s * t, b2 = 3.0f * s * t * t, b3 = t * t * t;
    return p0 * b0 + p1 * b1 + p2 * b2 + p3 * b3;
}

// Pulls a point in towards the axis so that a tube of radius r around it keeps inside the wall.
glm::vec3 clampToWall(glm::vec3 p, float r, const VaseInterior& vase) {
    const float bound = vase.wallAt(p.y).inner - 1.15f * r;
    if (bound <= 0.0f) return p;
    const float d = std::sqrt(p.x * p.x + p.z * p.z);
    if (d <= bound) return p;
    const float k = bound / d;
    return {p.x * k, p.y, p.z * k};
}

// Inserts a point where the path first crosses height y between two consecutive points.
void insertCrossing(std::vector<glm::vec3>& points, float y) {
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const float a = points[i].y - y, b = points[i + 1].y - y;
        if (a == 0.0f || b == 0.0f) return;  // a vertex already lies on the break
        if ((a < 0.0f) != (b < 0.0f)) {
            const float t = a / (a - b);
            points.insert(points.begin() + std::ptrdiff_t(i) + 1,
                          points[i] + (points[i + 1] - points[i]) * t);
            return;
        }
    }
}

}  // namespace

float StemPath::radiusAt(float t) const {
    const float n = float(points.size() > 1 ? points.size() - 1 : 1);
    const float t0 = float(lastSegmentStart) / n;
    const float thin = std::clamp((t - t0) / std::max(1.0f - t0, 1e-5f), 0.0f, 1.0f);
    return radius * (0.89f - 0.25f * thin);
}

float StemPath::radiusAtIndex(size_t index) const {
    const float n = float(points.size() > 1 ? points.size() - 1 : 1);
    return radiusAt(float(index) / n);
}

// Draw order (eight draws): u1 neck fraction, u2 foot fraction, u3 foot azimuth, u4 cut azimuth,
// u5 cut slant, u6 foot sink (taken in every vase), u7 neck azimuth, u8 mid-point sway.
StemPath routeStem(const StemRequest& request, const VaseInterior& vase, SplitMix64& generator) {
    float u[9];
    for (int i = 1; i <= 8; ++i) u[i] = generator.unit();

    StemPath path;
    path.radius = request.radius;
    const float r = request.radius;
    const float a = 0.2f + 0.6f * u[1];
    path.neckFraction = a;
    const float f = a <= 0.72f ? a : 0.93f;
    const float c = std::clamp((0.62f + 0.5f * u[2]) * a / 0.8f, 0.18f, 1.0f);

    const float phi = request.azimuth + 0.9f * u[3] - 0.45f;
    path.cutAzimuth = phi + 1.1f * u[4] - 0.55f;
    path.slant = 0.26f + 0.18f * u[5];
    const float k = path.slant;

    float footY = vase.glass() ? vase.floorY + 0.0005f
                               : std::max(vase.floorY - (0.003f + 0.003f * u[6]), 0.0015f);
    footY += 0.89f * r * k;
    const float B = request.bundleBase;
    const glm::vec3 F{B * c * std::cos(phi), footY, B * c * std::sin(phi)};

    const float nu = phi + 0.24f * u[7] - 0.12f;
    const float Yr = vase.rimY;
    const glm::vec3 N{f * vase.neckRadius * std::cos(nu), Yr, f * vase.neckRadius * std::sin(nu)};
    path.neck = N;

    glm::vec3 T{0, 1, 0};
    if (glm::length(N - F) > 1e-5f) T = glm::normalize(N - F);
    const glm::vec3 w{-std::sin(phi), 0.0f, std::cos(phi)};
    glm::vec3 S = w - glm::dot(w, T) * T;
    S = glm::length(S) > 1e-5f ? glm::normalize(S) : glm::vec3(1, 0, 0);
    const float y0 = vase.glass() ? *vase.waterline : footY;
    const float t =
        std::clamp(((y0 + 0.55f * (Yr - y0)) - F.y) / std::max(Yr - F.y, 1e-5f), 0.0f, 1.0f);
    const glm::vec3 M = F + t * (N - F) + (0.04f * u[8] - 0.02f) * S;

    std::vector<glm::vec3>& points = path.points;
    points.reserve(40);
    const float h1 = std::max(M.y - F.y, 1e-5f);
    const glm::vec3 l1 = F + glm::vec3(0, 0.41f * h1, 0), l2 = M - glm::vec3(0, 0.25f * h1, 0);
    for (int i = 0; i <= 10; ++i) points.push_back(bezier(F, l1, l2, M, float(i) / 10.0f));
    const float h2 = std::max(Yr - M.y, 1e-5f);
    const glm::vec3 m1 = M + glm::vec3(0, 0.35f * h2, 0), m2 = N - glm::vec3(0, 0.4f * h2, 0);
    for (int i = 1; i <= 10; ++i) points.push_back(bezier(M, m1, m2, N, float(i) / 10.0f));

    for (glm::vec3& p : points) p = clampToWall(p, r, vase);

    if (vase.glass()) {
        // The refraction break falls on a ring of vertices on each side of the surface.
        insertCrossing(points, *vase.waterline - 0.0007f);
        insertCrossing(points, *vase.waterline + 0.0007f);
    }

    const glm::vec3 L = points.back();
    path.lastSegmentStart = int(points.size()) - 1;
    const glm::vec3 E = request.headPosition - request.headEndRadius * request.headDirection;
    path.headEnd = E;
    const float d = glm::length(E - L);
    // Both kinds leave the neck straight up, so that the stem clears the rim lip before it turns
    // out towards its head; a bowed stem then arches into the head along the head's axis, an
    // unbowed one meets it with half that reach and keeps nearer the straight line.
    const glm::vec3 c1 = L + glm::vec3(0, 0.3f * d, 0);
    const glm::vec3 c2 = E - (request.bow ? 0.24f : 0.12f) * d * request.headDirection;
    for (int i = 1; i <= 16; ++i) points.push_back(bezier(L, c1, c2, E, float(i) / 16.0f));

    // A stem running out low to a piece at the mouth rests on the rim lip instead of cutting
    // through it: bow points over the lip are lifted to clear its top.
    const VaseProfile::Wall rim = vase.wallAt(Yr);
    const float lipTop = Yr + 0.42f * std::max(rim.outer - rim.inner, 0.0f);
    const size_t n = points.size();
    for (size_t i = size_t(path.lastSegmentStart) + 1; i < n; ++i) {
        glm::vec3& p = points[i];
        const float rr = path.radiusAtIndex(i);
        const float d = std::sqrt(p.x * p.x + p.z * p.z);
        const float clear = lipTop + rr + 0.0005f;
        if (p.y < clear && d + rr > rim.inner && d - rr < rim.outer) p.y = clear;
    }
    return path;
}

int stemSides(float radius, float detail) {
    if (!(radius > 0.0f)) return 6;
    const double n = std::ceil(2.0 * std::numbers::pi * double(radius) * double(detail) /
                               std::sqrt(8.0 * double(radius) * 5e-5));
    if (!std::isfinite(n)) return 48;
    return int(std::clamp(n, 6.0, 48.0));
}

int stemFootSides(const StemPath& path, int sides) {
    const double wanted =
        double(path.slant) * double(path.radius) * 0.89 * 2.0 * std::numbers::pi / 5e-5;
    const int cap = int(std::min(std::isfinite(wanted) ? wanted : 48.0, 48.0));
    const int multiple = std::max(1, cap / std::max(sides, 1));
    return sides * multiple;
}

void sweepStem(const StemPath& path, MeshBuilder& mesh) {
    if (path.points.size() < 2) return;
    TubeSweep sweep;
    sweep.sides = stemSides(0.89f * path.radius, detailScale());
    sweep.firstRingSides = stemFootSides(path, sweep.sides);
    sweep.startCap = true;
    sweep.endCap = true;
    sweep.cap.flat = false;
    sweep.cap.slant = path.slant;
    sweep.cap.reference = {std::cos(path.cutAzimuth), 0.0f, std::sin(path.cutAzimuth)};
    const size_t n = path.points.size();
    mesh.reserve(n * size_t(sweep.sides + 1) + size_t(sweep.firstRingSides) + 4,
                 2 * n * size_t(sweep.sides) + 2 * size_t(sweep.firstRingSides));
    mesh.sweepTube(path.points, sweep, [&path](float t) { return path.radiusAt(t); });
}

}  // namespace posella
