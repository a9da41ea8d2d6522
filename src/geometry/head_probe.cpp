/*
 * Checks a probed head's petals for passing through one another and summarises how far each ring
 * reaches. crossings() builds one TriangleGrid per petal and tests each segment of every other
 * petal's boundary loop against it. report() takes radial and height ranges per ring from the
 * recorded meshes, then appends the crossing counts. Both read only the petals recorded so far, so
 * they give meaningful results only after a head has been built with the probe.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <glm/geometric.hpp>

#include "geometry/flower_head.h"

namespace posella {
namespace {

// A uniform grid of one petal's triangles, so that a segment is tested only against the
// triangles near it.
class TriangleGrid {
  public:
    // The mesh must have at least one position (front() is read), and it is held by reference, so
    // it must outlive the grid.
    explicit TriangleGrid(const MeshBuilder& mesh) : mesh_(mesh) {
        lo_ = hi_ = glm::dvec3(mesh.positions.front());
        for (const glm::vec3& p : mesh.positions) {
            lo_ = glm::min(lo_, glm::dvec3(p));
            hi_ = glm::max(hi_, glm::dvec3(p));
        }
        // Padding keeps hi_ - lo_ above zero on every axis, so a petal that is flat along an axis
        // still divides safely in cellOf.
        lo_ -= glm::dvec3(1e-6);
        hi_ += glm::dvec3(1e-6);
        const size_t triangles = mesh.triangleCount();
        std::vector<std::pair<int, uint32_t>> entries;
        // Each triangle is entered in every cell its bounding box covers, so one triangle can
        // appear in several cells.
        for (size_t k = 0; k < triangles; ++k) {
            glm::dvec3 a(mesh.positions[mesh.indices[3 * k]]),
                b(mesh.positions[mesh.indices[3 * k + 1]]),
                c(mesh.positions[mesh.indices[3 * k + 2]]);
            const glm::ivec3 from = cellOf(glm::min(a, glm::min(b, c)));
            const glm::ivec3 to = cellOf(glm::max(a, glm::max(b, c)));
            for (int x = from.x; x <= to.x; ++x)
                for (int y = from.y; y <= to.y; ++y)
                    for (int z = from.z; z <= to.z; ++z) {
                        entries.push_back({(x * cells + y) * cells + z, static_cast<uint32_t>(k)});
                    }
        }
        // Sorting groups the entries by cell; the counts and prefix sums then make start_ offsets,
        // so cell c's triangles are triangles_[start_[c]] up to start_[c+1]. For example, two
        // entries in cell 0 and three in cell 1 give start_ = {0, 2, 5, ...}.
        std::sort(entries.begin(), entries.end());
        start_.assign(cells * cells * cells + 1, 0);
        for (const auto& entry : entries) ++start_[static_cast<size_t>(entry.first) + 1];
        for (size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
        for (const auto& entry : entries) triangles_.push_back(entry.second);
        // stamp_ holds, per triangle, the visit in which it was last tested, so a triangle listed
        // in several cells is tested once per segment.
        stamp_.assign(triangles, 0);
    }

    bool overlaps(glm::dvec3 lo, glm::dvec3 hi) const {
        return lo.x <= hi_.x && hi.x >= lo_.x && lo.y <= hi_.y && hi.y >= lo_.y && lo.z <= hi_.z &&
               hi.z >= lo_.z;
    }

    // Whether the segment passes through the inside of one of the triangles.
    bool crossedBy(glm::dvec3 p, glm::dvec3 q) {
        // A segment whose box misses the padded bounds cannot hit any triangle.
        if (!overlaps(glm::min(p, q), glm::max(p, q))) return false;
        // A fresh visit number makes every old stamp stale without clearing the array.
        ++visit_;
        const glm::ivec3 from = cellOf(glm::min(p, q));
        const glm::ivec3 to = cellOf(glm::max(p, q));
        for (int x = from.x; x <= to.x; ++x)
            for (int y = from.y; y <= to.y; ++y)
                for (int z = from.z; z <= to.z; ++z) {
                    const size_t cell = static_cast<size_t>((x * cells + y) * cells + z);
                    for (uint32_t i = start_[cell]; i < start_[cell + 1]; ++i) {
                        const uint32_t k = triangles_[i];
                        if (stamp_[k] == visit_) continue;
                        stamp_[k] = visit_;
                        if (segmentHitsTriangle(p, q, k)) return true;
                    }
                }
        return false;
    }

  private:
    static constexpr int cells = 12;

    glm::ivec3 cellOf(glm::dvec3 p) const {
        // With lo_.x = 0, hi_.x = 1 and p.x = 0.5, f.x = 6, the middle cell. The clamp maps
        // segment ends outside the bounds to the edge cells.
        const glm::dvec3 f = (p - lo_) / (hi_ - lo_) * static_cast<double>(cells);
        return glm::clamp(glm::ivec3(glm::floor(f)), glm::ivec3(0), glm::ivec3(cells - 1));
    }

    // Ray–triangle test on the segment q - p: u and v are barycentric coordinates and t the
    // fraction along the segment. A determinant near zero means the segment runs parallel to the
    // triangle's plane, which counts as no hit.
    bool segmentHitsTriangle(glm::dvec3 p, glm::dvec3 q, uint32_t k) const {
        const glm::dvec3 v0(mesh_.positions[mesh_.indices[3 * k]]);
        const glm::dvec3 v1(mesh_.positions[mesh_.indices[3 * k + 1]]);
        const glm::dvec3 v2(mesh_.positions[mesh_.indices[3 * k + 2]]);
        const glm::dvec3 direction = q - p;
        const glm::dvec3 e1 = v1 - v0, e2 = v2 - v0;
        const glm::dvec3 h = glm::cross(direction, e2);
        const double det = glm::dot(e1, h);
        if (std::fabs(det) < 1e-20) return false;
        const double inverse = 1.0 / det;
        const glm::dvec3 s = p - v0;
        const double u = inverse * glm::dot(s, h);
        if (u < 0.0 || u > 1.0) return false;
        const glm::dvec3 r = glm::cross(s, e1);
        const double v = inverse * glm::dot(direction, r);
        if (v < 0.0 || u + v > 1.0) return false;
        const double t = inverse * glm::dot(e2, r);
        // Segments that merely touch a triangle at an end (petals meeting at their bases) do
        // not cross it.
        return t > 1e-6 && t < 1.0 - 1e-6;
    }

    const MeshBuilder& mesh_;
    glm::dvec3 lo_, hi_;
    std::vector<uint32_t> start_;
    std::vector<uint32_t> triangles_;
    std::vector<uint32_t> stamp_;
    uint32_t visit_ = 0;
};

}  // namespace

HeadProbe::Crossings HeadProbe::crossings() const {
    Crossings result;
    std::set<std::pair<size_t, size_t>> crossingPairs;
    // Petals without triangles get no grid and are never counted as crossed.
    std::vector<std::unique_ptr<TriangleGrid>> grids;
    grids.reserve(petals_.size());
    for (const Petal& petal : petals_) {
        grids.push_back(petal.mesh.indices.empty() ? nullptr
                                                   : std::make_unique<TriangleGrid>(petal.mesh));
    }
    for (size_t a = 0; a < petals_.size(); ++a) {
        const std::vector<glm::vec3>& loop = petals_[a].boundary;
        if (loop.size() < 2) continue;
        for (size_t b = 0; b < petals_.size(); ++b) {
            if (a == b || !grids[b]) continue;
            // A pair whose boxes do not meet is skipped before any segment is tested.
            if (!grids[b]->overlaps(glm::dvec3(petals_[a].boundsMin),
                                    glm::dvec3(petals_[a].boundsMax))) {
                continue;
            }
            int crossing = 0;
            // The index wraps to close the loop. Because frontOutline repeats the first point at
            // the end, the wrapping segment has zero length and is skipped below.
            for (size_t i = 0; i < loop.size(); ++i) {
                const glm::dvec3 p(loop[i]), q(loop[(i + 1) % loop.size()]);
                if (glm::length(q - p) <= 0.0) continue;
                if (grids[b]->crossedBy(p, q)) ++crossing;
            }
            // Segments are counted in both directions: a's boundary through b and b's boundary
            // through a both add to the total.
            result.segments += crossing;
            // A pair counts once, whichever of the two reaches into the other.
            if (crossing > 0) crossingPairs.insert({std::min(a, b), std::max(a, b)});
        }
    }
    result.pairs = static_cast<int>(crossingPairs.size());
    return result;
}

std::vector<std::string> HeadProbe::report() const {
    std::vector<std::string> lines;
    // The map is ordered by ring, so rings are reported in ascending order. The first point of a
    // ring seeds both of its ranges.
    std::map<int, std::pair<glm::vec2, glm::vec2>> rings;  // ring → (r range, y range)
    for (const Petal& petal : petals_) {
        for (const glm::vec3& p : petal.mesh.positions) {
            // r is the distance from the head's axis, measured in the x–z plane.
            const float r = std::sqrt(p.x * p.x + p.z * p.z);
            auto [entry, fresh] =
                rings.try_emplace(petal.ring, glm::vec2(r, r), glm::vec2(p.y, p.y));
            auto& [rRange, yRange] = entry->second;
            rRange = {std::min(rRange.x, r), std::max(rRange.y, r)};
            yRange = {std::min(yRange.x, p.y), std::max(yRange.y, p.y)};
        }
    }
    // snprintf cuts off any line longer than the buffer rather than overrunning it.
    char line[160];
    for (const auto& [ring, ranges] : rings) {
        std::snprintf(line, sizeof line, "  SHELL w%d r=[%.3f,%.3f] y=[%.3f,%.3f]", ring,
                      static_cast<double>(ranges.first.x), static_cast<double>(ranges.first.y),
                      static_cast<double>(ranges.second.x), static_cast<double>(ranges.second.y));
        lines.emplace_back(line);
    }
    const Crossings found = crossings();
    std::snprintf(line, sizeof line,
                  "  petals=%zu crossing-boundary-segments=%d, %d petal pairs cross",
                  petals_.size(), found.segments, found.pairs);
    lines.emplace_back(line);
    return lines;
}

}  // namespace posella
