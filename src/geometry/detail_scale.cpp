#include "geometry/detail_scale.h"
#include "platform/environment.h"

#include <atomic>
#include <charconv>
#include <cstdlib>

namespace posella {

float parseDetailScale(std::optional<std::string_view> text) {
    if (!text) return 1.0f;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 1.0f;
    // from_chars, not strtof: the application sets the user's locale, and a decimal comma must not
    // change how the environment is read.
    float value = 0.0f;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return 1.0f;
    // NaN fails this test too.
    if (!(value > 0.0f)) return 1.0f;
    return value;
}

namespace {
thread_local float coarsening = 1.0f;
}

float coarseningFactor() {
    return coarsening;
}

CoarseBuildScope::CoarseBuildScope(float factor) : previous_(coarsening) {
    coarsening = factor;
}
CoarseBuildScope::~CoarseBuildScope() {
    coarsening = previous_;
}

namespace {

std::atomic<float>& processScale() {
    static std::atomic<float> scale = [] {
        const char* env = environment::detail();
        return parseDetailScale(env ? std::optional<std::string_view>(env) : std::nullopt);
    }();
    return scale;
}

}  // namespace

void setDetailScale(float scale) {
    processScale().store(scale);
}

float detailScale() {
    const float scale = processScale().load();
    // Outside a coarse scope the product is the scale itself, bit for bit.
    return coarsening == 1.0f ? scale : scale * coarsening;
}

}  // namespace posella
