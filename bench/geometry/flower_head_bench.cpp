// One head of each kind at the mean radius the arrangement draws for it: microseconds a head,
// and its triangles as a counter.
#include <benchmark/benchmark.h>

#include "geometry/flower_head.h"

namespace posella {
namespace {

// Radii are per kind; the value after the switch is returned only for a kind none of the cases
// matches.
float meanRadius(FlowerKind kind) {
    switch (kind) {
        case FlowerKind::rose:
            return 0.042f;
        case FlowerKind::peony:
            return 0.055f;
        case FlowerKind::ranunculus:
            return 0.030f;
        case FlowerKind::tulip:
            return 0.034f;
        case FlowerKind::gerbera:
            return 0.044f;
        case FlowerKind::anemone:
            return 0.035f;
    }
    return 0.04f;
}

void BM_FlowerHead(benchmark::State& state) {
    // DenseRange(0, 5) indexes the first six entries of allFlowerKinds, and the kind's raw value
    // labels the result row.
    const FlowerKind kind = allFlowerKinds[static_cast<size_t>(state.range(0))];
    state.SetLabel(std::string(rawValue(kind)));
    uint64_t seed = 1;
    size_t triangles = 0;
    for (auto _ : state) {
        // The seed grows every iteration, so each head is a fresh random build rather than a
        // repeat of one.
        SplitMix64 generator(seed++);
        const HeadMeshes head = buildHeadMeshes(kind, meanRadius(kind), generator);
        // The counter reports the last head's total over its five meshes, not a mean.
        triangles = head.innerPetals.triangleCount() + head.outerPetals.triangleCount() +
                    head.centre.triangleCount() + head.stamens.triangleCount() +
                    head.calyx.triangleCount();
        benchmark::DoNotOptimize(head.scale);
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_FlowerHead)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace posella
