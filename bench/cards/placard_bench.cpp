// The seat search for both cards of an opposite layout against an arrangement of realistic
// size: a few hundred stem spheres and segments and a few dozen blooms.
#include <benchmark/benchmark.h>

#include "cards/placard_builder.h"
#include "cards/synthetic_arrangement.h"

namespace {

using namespace posella;

void seatSearch(benchmark::State& state, bool narrow) {
    const auto arrangement =
        test::syntheticArrangement(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    const PlacardBuilder::Plan plan = PlacardBuilder::plan(arrangement.measures);
    const auto aims = PlacardBuilder::aims(PlacardBuilder::Layout::opposite);
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const auto choice =
                narrow ? PlacardBuilder::searchSeat(plan, arrangement.obstacles, aims[size_t(i)], i)
                       : PlacardBuilder::searchSeatReference(plan, arrangement.obstacles,
                                                             aims[size_t(i)], i);
            benchmark::DoNotOptimize(choice);
        }
    }
    state.counters["spheres"] =
        double(arrangement.obstacles.stemSpheres.size() + arrangement.obstacles.blooms.size());
    state.counters["segments"] = double(arrangement.obstacles.stemSegments.size());
}

void BM_SeatSearchBothCards(benchmark::State& state) {
    seatSearch(state, true);
}
void BM_SeatSearchBothCardsPlain(benchmark::State& state) {
    seatSearch(state, false);
}

// blooms, accents and fillers, pieces per stem above the neck
BENCHMARK(BM_SeatSearchBothCards)
    ->Args({24, 40, 8})
    ->Args({40, 60, 8})
    ->Args({12, 20, 8})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeatSearchBothCardsPlain)->Args({24, 40, 8})->Unit(benchmark::kMillisecond);

}  // namespace
