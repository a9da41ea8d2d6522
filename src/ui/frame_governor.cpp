#include "ui/frame_governor.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace posella {

LiveQuality FrameGovernor::quality(int level) {
    switch (std::clamp(level, 0, levelCount - 1)) {
        case 0:
            return {.resolutionScale = 1, .samples = 4, .effects = true, .coarseGeometry = false};
        case 1:
            return {.resolutionScale = 1, .samples = 0, .effects = false, .coarseGeometry = false};
        case 2:
            return {.resolutionScale = 1, .samples = 0, .effects = false, .coarseGeometry = true};
        case 3:
            return {
                .resolutionScale = 0.75f, .samples = 0, .effects = false, .coarseGeometry = true};
        default:
            return {
                .resolutionScale = 0.5f, .samples = 0, .effects = false, .coarseGeometry = true};
    }
}

void FrameGovernor::reportFrame(double seconds) {
    // A frame far over budget says enough on its own: waiting for more of them would cost
    // seconds on a slow machine.
    if (seconds > 3 * budget_ && level_ < levelCount - 1) {
        level_ = std::min(level_ + (seconds > 12 * budget_ ? 2 : 1), levelCount - 1);
        recent_.clear();
        return;
    }
    recent_.push_back(seconds);
    if (recent_.size() > 5) recent_.pop_front();
    // The median of the last few frames: one hiccup (an upload, another process) moves nothing.
    std::vector<double> sorted(recent_.begin(), recent_.end());
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    if (recent_.size() >= 2 && median > budget_ && level_ < levelCount - 1) {
        ++level_;
        recent_.clear();
    } else if (recent_.size() >= 5 && median < budget_ * 0.3 && level_ > 0) {
        --level_;
        recent_.clear();
    }
}

void FrameGovernor::reportFullFrame(double seconds) {
    lastFull_ = seconds;
    // The full picture itself is cheap enough to move: no reason to draw less.
    if (seconds < budget_ * 0.5) {
        level_ = 0;
        recent_.clear();
    }
}

double FrameGovernor::pauseSeconds(double frameSeconds, int preferredFramesPerSecond) const {
    const double interval = 1.0 / std::max(preferredFramesPerSecond, 1);
    // A frame that costs more than a few milliseconds is drawn by the CPU: leave it as much time
    // idle as it took, so the view uses about half a core however slow the machine.
    const double rest = frameSeconds > 0.004 ? frameSeconds : 0;
    // Capped, so that a very slow frame is not followed by an equally long wait while the
    // governor is still finding its level.
    return std::min(std::max(interval - frameSeconds, rest), 1.0);
}

std::string FrameGovernor::describe() const {
    const LiveQuality q = live();
    char text[128];
    std::snprintf(text, sizeof text, "level %d scale %.2f samples %d effects %s coarse %s", level_,
                  double(q.resolutionScale), q.samples, q.effects ? "on" : "off",
                  q.coarseGeometry ? "on" : "off");
    return text;
}

}  // namespace posella
