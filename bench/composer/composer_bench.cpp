// The whole arrangement for 9, 17 and 26 flowers at the detail the process runs with
// (POSELLA_DETAIL, 1 by default): milliseconds a build and its triangles as a counter.
#include <benchmark/benchmark.h>

#include "cards/gui_session.h"
#include "composer/composer.h"
#include "geometry/flower_head.h"
#include "studio/flower_materials.h"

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
    // The process-wide caches (environment image, petal and leaf textures, card faces) fill on
    // the first build, as they do once in a running application; time the builds after it.
    int64_t triangles = PosellaComposer::build(recipe, false, true).triangleEstimate;
    for (auto _ : state) {
        PosellaContents contents = PosellaComposer::build(recipe, false, true);
        triangles = contents.triangleEstimate;
        benchmark::DoNotOptimize(contents.root);
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_ComposerBuild)->Arg(9)->Arg(17)->Arg(26)->Unit(benchmark::kMillisecond);

// The flower heads of the same arrangements alone, to tell the heads' share of a build from
// the stems, greenery, cards and measures around them.
void BM_ComposerHeadsOnly(benchmark::State& state) {
    ensureGuiApplication();
    PosellaRecipe recipe;
    recipe.seed = 123456;
    recipe.flowerCount = state.range(0);
    const PosellaContents contents = PosellaComposer::build(recipe, false, true);
    int64_t triangles = 0;
    for (auto _ : state) {
        SplitMix64 generator(1);
        triangles = 0;
        for (size_t i = 0; i < contents.focalSlots.size(); ++i) {
            auto head =
                buildHead(contents.focalKinds[i], contents.focalColors[i], style(0).foliage[0],
                          contents.focalSlots[i].radius, generator, studioHeadMaterials());
            head->walk([&](const Node& n) {
                if (n.geometry) triangles += int64_t(n.geometry->triangleCount());
                return true;
            });
        }
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_ComposerHeadsOnly)->Arg(9)->Arg(17)->Arg(26)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace posella
