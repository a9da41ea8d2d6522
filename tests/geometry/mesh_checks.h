#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <glm/geometric.hpp>

#include "geometry/mesh_builder.h"

namespace posella::testing {

// Vertices identified by position (rounded to `cell`), so that duplicated seams count as one.
inline std::vector<uint32_t> positionIds(const MeshBuilder& mesh, float cell) {
    std::map<std::tuple<long, long, long>, uint32_t> ids;
    std::vector<uint32_t> result;
    for (const glm::vec3& p : mesh.positions) {
        const auto key = std::make_tuple(std::lround(p.x / cell), std::lround(p.y / cell),
                                         std::lround(p.z / cell));
        result.push_back(ids.emplace(key, static_cast<uint32_t>(ids.size())).first->second);
    }
    return result;
}

struct ClosedSurfaceReport {
    int openEdges = 0;         // used by one triangle only
    int overusedEdges = 0;     // used by more than two
    int misorientedEdges = 0;  // two triangles walking it the same way
    int degenerateTriangles = 0;
    std::string firstProblem;
};

// Every edge of a closed, consistently wound surface is walked exactly once in each direction.
inline ClosedSurfaceReport closedSurface(const MeshBuilder& mesh, float cell) {
    const std::vector<uint32_t> id = positionIds(mesh, cell);
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    ClosedSurfaceReport report;
    for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
        const uint32_t v[3] = {id[mesh.indices[k]], id[mesh.indices[k + 1]],
                               id[mesh.indices[k + 2]]};
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
            ++report.degenerateTriangles;
            continue;
        }
        for (int e = 0; e < 3; ++e) ++directed[{v[e], v[(e + 1) % 3]}];
    }
    for (const auto& [edge, uses] : directed) {
        const auto reverse = directed.find({edge.second, edge.first});
        const int back = reverse == directed.end() ? 0 : reverse->second;
        if (uses > 1) ++report.misorientedEdges;
        if (back == 0) ++report.openEdges;
        if (uses + back > 2) ++report.overusedEdges;
        if ((uses != 1 || back != 1) && report.firstProblem.empty()) {
            report.firstProblem = "edge " + std::to_string(edge.first) + "→" +
                                  std::to_string(edge.second) + " walked " + std::to_string(uses) +
                                  " and back " + std::to_string(back);
        }
    }
    return report;
}

// The volume enclosed by a closed mesh (positive when its faces look outwards).
inline double signedVolume(const MeshBuilder& mesh) {
    double volume = 0;
    for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
        const glm::dvec3 a(mesh.positions[mesh.indices[k]]);
        const glm::dvec3 b(mesh.positions[mesh.indices[k + 1]]);
        const glm::dvec3 c(mesh.positions[mesh.indices[k + 2]]);
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    return volume;
}

}  // namespace posella::testing
