#pragma once

#include <optional>
#include <string_view>

namespace posella {

// The process-wide multiplier of every tessellation count, read once (on first use) from
// POSELLA_DETAIL. It coarsens or refines a whole build without changing its layout, because every
// builder multiplies its counts by it before clamping. Thread safety: callable from any thread.
float detailScale();

// Replaces the process-wide multiplier (POSELLA_DETAIL's or the default) from here on, for a
// command-line flag that asks for another detail; call it before anything is built, since a
// build that straddles the change mixes two tessellations. Thread safety: any thread.
void setDetailScale(float scale);

// A coarser build for the live view while it moves, on the calling thread only: every count the
// detail scale reaches is multiplied by `factor` as well, and the petal and leaf blades, whose
// minimum counts the detail scale leaves alone, lose rows and columns by the same factor. The
// layout is untouched (tessellation draws nothing from the generator). A factor of 1, the
// default, builds exactly what the offline runner builds. Scopes nest; each restores the last.
class CoarseBuildScope {
  public:
    explicit CoarseBuildScope(float factor);
    ~CoarseBuildScope();
    CoarseBuildScope(const CoarseBuildScope&) = delete;
    CoarseBuildScope& operator=(const CoarseBuildScope&) = delete;

  private:
    float previous_;
};
// The calling thread's coarsening factor: 1 outside any scope.
float coarseningFactor();

// The value POSELLA_DETAIL's text stands for: the text parsed as a float (the whole text, no
// surrounding spaces); a missing, unparsable or non-positive value gives 1.
float parseDetailScale(std::optional<std::string_view> text);

}  // namespace posella
