// The whole arrangement for 9, 17 and 26 flowers at the detail the process runs with
// (POSELLA_DETAIL, 1 by default): milliseconds a build and its triangles as a counter.
#include <benchmark/benchmark.h>

#include "cards/gui_session.h"
#include "composer/composer.h"

namespace posella {
namespace {

void BM_ComposerBuild(benchmark::State& state) {
    ensureGuiApplication();
    PosellaRecipe recipe;
    recipe.seed = 123456;
    recipe.styleID = 0;
    recipe.flowerCount = state.range(0);
    recipe.vaseStyle = VaseStyle::glassTaper;
    recipe.tint = GlassTint::clear;
    recipe.occasion = Occasion::birthday;
    int64_t triangles = 0;
    for (auto _ : state) {
        PosellaContents contents = PosellaComposer::build(recipe, false, true);
        triangles = contents.triangleEstimate;
        benchmark::DoNotOptimize(contents.root);
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_ComposerBuild)->Arg(9)->Arg(17)->Arg(26)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace posella
