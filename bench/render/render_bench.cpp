// A million thin triangles at 2200 × 2200 with 4× multisampling through the headless path,
// in the renderer's test studio (shadowed key light, floor reflection, depth of field, bloom).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "render/headless_renderer.h"
#include "render/studio_rig.h"

namespace posella {
namespace {

// Advances the state by a fixed increment, then mixes that value with xor-shifts and multiplies;
// the state changes on every call.
uint64_t splitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float unit(uint64_t& state) {
    // Keeps the top 24 bits, which a float holds exactly, and divides by 2^24, giving values in
    // [0, 1) in steps of 2^-24.
    return float(splitMix64(state) >> 40) / float(1ull << 24);
}

// Slivers like filler, stamens and petal strips: each 0.6 mm wide and 3–9 mm long, rising from
// a dome of 0.25 m radius above the table, so that a million of them cover the dome's picture
// a few times over, as a dense arrangement does.
std::shared_ptr<Geometry> makeBlades(size_t count) {
    std::vector<float> positions, normals;
    std::vector<uint32_t> indices;
    // Each blade adds three vertices of three floats and three indices.
    positions.reserve(count * 9);
    normals.reserve(count * 9);
    indices.reserve(count * 3);
    // A fixed seed makes every run build the same blades.
    uint64_t state = 0x5EED;
    for (size_t i = 0; i < count; ++i) {
        // c is the upward component and is uniform in [0, 1), so the directions spread evenly over
        // the upper hemisphere; s makes the direction unit length.
        const float a = 6.2831853f * unit(state), c = unit(state);
        const float s = std::sqrt(1 - c * c);
        const glm::vec3 direction(s * std::cos(a), c, s * std::sin(a));
        // Bases lie along each direction at a distance from the dome centre, 0.3 m above the
        // table, uniform in [0, 0.25) m.
        const glm::vec3 base = glm::vec3(0, 0.3f, 0) + direction * (0.25f * unit(state));
        const float length = 0.003f + 0.006f * unit(state);
        // side is perpendicular to the blade's direction, with a length of half the 0.6 mm width.
        const glm::vec3 side =
            glm::normalize(glm::cross(direction, glm::vec3(0.3f, 0.2f, 1))) * 0.0003f;
        const glm::vec3 tip = base + direction * length;
        // One normal across the blade's plane serves all three vertices, so each blade is flat
        // shaded; the double-sided material lights its back too.
        const glm::vec3 normal = glm::normalize(glm::cross(side, direction));
        // Three floats per vertex, so this is the number of vertices already written.
        const uint32_t first = uint32_t(positions.size() / 3);
        for (const glm::vec3& p : {base - side, base + side, tip}) {
            positions.insert(positions.end(), {p.x, p.y, p.z});
            normals.insert(normals.end(), {normal.x, normal.y, normal.z});
        }
        indices.insert(indices.end(), {first, first + 1, first + 2});
    }
    // No texture coordinates, and one element whose indices use material index 0.
    auto geometry =
        std::make_shared<Geometry>(std::move(positions), std::move(normals), std::vector<float>{},
                                   std::vector<GeometryElement>{{std::move(indices), 0}});
    auto material = test::makePbr({0.55f, 0.7f, 0.4f}, 0.6f);
    material->doubleSided = true;
    geometry->materials = {material};
    return geometry;
}

struct Fixture {
    // makeHeadless may return nothing, in which case the benchmarks skip.
    std::optional<HeadlessRenderer> renderer = makeHeadless();
    test::StudioRig rig;
    Fixture() {
        // The rig's sphere and box are hidden so that only the blades are drawn.
        rig.sphere->setHidden(true);
        rig.box->setHidden(true);
        Node& blades = rig.scene.rootNode().addChild("blades");
        blades.geometry = makeBlades(1'000'000);
        Camera& camera = *rig.camera->camera;
        camera.wantsDepthOfField = true;
        camera.fStop = 5.6f;
        camera.focusDistance = 2;
        camera.bloomIntensity = 0.06f;
        camera.bloomThreshold = 1.1f;
        camera.bloomBlurRadius = 14;
        camera.vignettingIntensity = 0.42f;
        rig.key->light->shadowMapSize = 2048;
        rig.key->light->shadowSampleCount = 16;
        rig.camera->setPosition({0, 0.5f, 1.4f});
        rig.camera->lookAt({0, 0.3f, 0});
    }
};

Fixture& fixture() {
    // Built once on first use and shared by both benchmarks, so the million blades are made and
    // uploaded only once.
    static Fixture f;
    return f;
}

void BM_MillionThinTriangles(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.renderer) {
        state.SkipWithError("no Metal device");
        return;
    }
    // Something moves every frame, as in the turning view, so the shadow map is redrawn too.
    float turn = 0;
    // A frame before the loop keeps first-use costs out of the timed frames.
    f.renderer->render(f.rig.scene, *f.rig.camera, 2200, 2200, 4);  // uploads and compiles
    for (auto _ : state) {
        turn += 0.01f;
        f.rig.scene.rootNode().childNamed("blades")->setEulerAngles({0, turn, 0});
        QImage image = f.renderer->render(f.rig.scene, *f.rig.camera, 2200, 2200, 4);
        benchmark::DoNotOptimize(image.constBits());
    }
    // An iteration-invariant rate divides 1e6 per iteration by elapsed time: one frame in 250 ms
    // reports 4 million triangles a second.
    state.counters["triangles/s"] =
        benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// Each of three repetitions times one frame, and only the mean, median and deviation are reported.
BENCHMARK(BM_MillionThinTriangles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Where one frame's time goes, pass by pass (each pass waited for with glFinish).
void BM_MillionThinTrianglesByPass(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.renderer) {
        state.SkipWithError("no Metal device");
        return;
    }
    RenderOptions options;
    options.samples = 4;
    options.profile = true;
    float turn = 0;
    RenderStats sum;
    int frames = 0;
    for (auto _ : state) {
        turn += 0.01f;
        f.rig.scene.rootNode().childNamed("blades")->setEulerAngles({0, turn, 0});
        QImage image = f.renderer->render(f.rig.scene, *f.rig.camera, 2200, 2200, options);
        benchmark::DoNotOptimize(image.constBits());
        const RenderStats& s = f.renderer->lastStats();
        sum.shadowMs += s.shadowMs;
        sum.reflectionMs += s.reflectionMs;
        sum.prepassMs += s.prepassMs;
        sum.opaqueMs += s.opaqueMs;
        sum.transparentMs += s.transparentMs;
        sum.postMs += s.postMs;
        sum.totalMs += s.totalMs;
        // Times are summed and averaged below, while the triangle counts keep the last frame's
        // values.
        sum.shadowTriangles = s.shadowTriangles;
        sum.reflectionTriangles = s.reflectionTriangles;
        sum.trianglesSubmitted = s.trianglesSubmitted;
        ++frames;
    }
    // frames counts the loop's iterations, three as registered below, and divides the summed
    // times.
    const double n = frames;
    state.counters["shadow_ms"] = sum.shadowMs / n;
    state.counters["reflection_ms"] = sum.reflectionMs / n;
    state.counters["prepass_ms"] = sum.prepassMs / n;
    state.counters["opaque_ms"] = sum.opaqueMs / n;
    state.counters["transparent_ms"] = sum.transparentMs / n;
    state.counters["post_ms"] = sum.postMs / n;
    state.counters["shadow_tris"] = double(sum.shadowTriangles);
    state.counters["reflection_tris"] = double(sum.reflectionTriangles);
    state.counters["main_tris"] = double(sum.trianglesSubmitted);
}
BENCHMARK(BM_MillionThinTrianglesByPass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace posella
