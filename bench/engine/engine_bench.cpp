// What the scene engine's changes cost: a tint switch, a card switch with the faces cached and
// a full rebuild, each from the recipe change to the scene ready to draw (no upload), and the
// first frame after a rebuild apart.
#include <benchmark/benchmark.h>

#include "cards/gui_session.h"
#include "engine/posella_engine.h"
#include "render/headless_renderer.h"

namespace posella {
namespace {

EngineOptions quietOptions(const PosellaRecipe& recipe) {
    EngineOptions options;
    options.recipe = recipe;
    options.clock = [] { return 100.0; };
    return options;
}

void BM_TintSwitch(benchmark::State& state) {
    ensureGuiApplication();
    PosellaEngine engine(quietOptions({}));
    PosellaRecipe a = engine.recipe(), b = a;
    b.tint = GlassTint::cobalt;
    bool flip = false;
    for (auto _ : state) {
        engine.setRecipe((flip = !flip) ? b : a);
        benchmark::DoNotOptimize(engine.posellaRoot());
    }
}
BENCHMARK(BM_TintSwitch)->Unit(benchmark::kMillisecond);

void BM_CardSwitchCachedFaces(benchmark::State& state) {
    ensureGuiApplication();
    PosellaRecipe a;
    a.occasion = Occasion::birthday;
    PosellaEngine engine(quietOptions(a));
    PosellaRecipe b = a;
    b.occasion = Occasion::sympathy;
    engine.setRecipe(b);  // both faces are printed once before timing
    engine.setRecipe(a);
    bool flip = false;
    for (auto _ : state) {
        engine.setRecipe((flip = !flip) ? b : a);
        benchmark::DoNotOptimize(engine.posellaRoot());
    }
}
BENCHMARK(BM_CardSwitchCachedFaces)->Unit(benchmark::kMillisecond);

void BM_FullRebuild(benchmark::State& state) {
    ensureGuiApplication();
    PosellaEngine engine(quietOptions({}));
    PosellaRecipe a = engine.recipe(), b = a;
    b.seed = a.seed + 1;
    bool flip = false;
    for (auto _ : state) {
        engine.setRecipe((flip = !flip) ? b : a);
        benchmark::DoNotOptimize(engine.posellaRoot());
    }
    state.counters["stems"] = engine.stemCount();
}
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMillisecond)->MinTime(3);

// The frame after a rebuild uploads every new mesh: at the live view's size, without
// multisampling.
void BM_FirstFrameAfterRebuild(benchmark::State& state) {
    ensureGuiApplication();
    PosellaEngine engine(quietOptions({}));
    auto renderer = HeadlessRenderer::make();
    if (!renderer) {
        state.SkipWithError("no GL context");
        return;
    }
    PosellaRecipe recipe = engine.recipe();
    for (auto _ : state) {
        state.PauseTiming();
        recipe.seed += 1;
        engine.setRecipe(recipe);
        state.ResumeTiming();
        QImage image =
            renderer->render(engine.scene(), engine.camera().cameraNode(), 1240, 840, 0, 1, 100.0);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FirstFrameAfterRebuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace posella
