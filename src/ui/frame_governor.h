#pragma once

#include <deque>
#include <string>

namespace posella {

// What the live view draws while the picture moves.
struct LiveQuality {
    float resolutionScale = 1;  // internal resolution, scaled up to the view
    int samples = 4;            // multisampling
    bool effects = true;        // depth of field, bloom, reflections
    bool coarseGeometry = false;

    friend bool operator==(const LiveQuality&, const LiveQuality&) = default;
};

// Chooses the live view's drawing from what frames really cost, not from the renderer's name:
// a GPU keeps the full picture at 60 frames per second, a software rasteriser steps down
// (multisampling and effects off, then a lower internal resolution, then the coarse geometry)
// until a moving frame fits the budget, and steps back up when there is room. The full-quality
// picture is drawn once motion stops. Pure logic: the view reports frame times, reads the level.
class FrameGovernor {
  public:
    // Levels from the full picture (0) to the cheapest.
    static constexpr int levelCount = 5;
    static LiveQuality quality(int level);

    // `budgetSeconds`: what a moving frame may cost (0.06 s, paced by an equal rest, gives 8 frames
    // a second at half the CPU).
    explicit FrameGovernor(double budgetSeconds = 0.06) : budget_(budgetSeconds) {}

    int level() const { return level_; }
    LiveQuality live() const { return quality(level_); }
    // Reports what the last moving frame at the current level cost (seconds of wall time).
    void reportFrame(double seconds);
    // Reports what a full-quality frame cost; a cheap one means the full picture can move too.
    void reportFullFrame(double seconds);
    double lastFullFrameSeconds() const { return lastFull_; }
    // The pause between moving frames that keeps the process under about half a core when
    // frames are slow, so that an ornament never keeps a software-rendering machine busy.
    double pauseSeconds(double frameSeconds, int preferredFramesPerSecond) const;
    std::string describe() const;

  private:
    double budget_;
    int level_ = 0;
    std::deque<double> recent_;
    double lastFull_ = 0;
};

}  // namespace posella
