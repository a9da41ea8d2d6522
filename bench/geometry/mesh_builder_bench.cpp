// Mesh tools on meshes of about a million vertices. Items are vertices, so the report reads as
// vertices per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "geometry/mesh_builder.h"

namespace posella {
namespace {

// A wavy sheet of (n + 1)² vertices, about 1 m across, tessellated like a petal.
MeshBuilder wavySheet(int n) {
    MeshBuilder mesh;
    mesh.reserve(size_t(n + 1) * size_t(n + 1), size_t(n) * size_t(n) * 2);
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            const float u = float(i) / float(n), v = float(j) / float(n);
            const float h = 0.05f * std::sin(9.0f * u) * std::cos(7.0f * v);
            mesh.addVertex({u, h, v}, {0, 1, 0}, {u, v});
        }
    }
    mesh.addGrid(0, n, n);
    return mesh;
}

void BM_WeldNormals(benchmark::State& state) {
    const MeshBuilder source = wavySheet(999);  // 1,000,000 vertices
    MeshBuilder mesh = source;
    for (auto _ : state) {
        mesh.weldNormals(2e-5f);
        benchmark::DoNotOptimize(mesh.normals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(mesh.vertexCount()));
    state.counters["vertices"] = double(mesh.vertexCount());
}
BENCHMARK(BM_WeldNormals)->Unit(benchmark::kMillisecond);

void BM_SweepTube(benchmark::State& state) {
    // 15,385 rings of 64 sides: 65 vertices a ring, about a million in all.
    std::vector<glm::vec3> points;
    const int rings = 15385;
    for (int i = 0; i < rings; ++i) {
        const float a = 0.002f * float(i);
        points.push_back({0.3f * std::cos(a), 0.0001f * float(i), 0.3f * std::sin(a)});
    }
    TubeSweep sweep;
    sweep.sides = 64;
    sweep.startCap = true;
    sweep.endCap = true;
    size_t vertices = 0;
    for (auto _ : state) {
        MeshBuilder mesh;
        mesh.sweepTube(points, sweep, [](float t) { return 0.004f + 0.002f * t; });
        vertices = mesh.vertexCount();
        benchmark::DoNotOptimize(mesh.positions.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(vertices));
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_SweepTube)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace posella
