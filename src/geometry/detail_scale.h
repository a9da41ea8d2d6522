#pragma once

#include <optional>
#include <string_view>

namespace posella {

// The process-wide multiplier of every tessellation count, read once (on first use) from
// POSELLA_DETAIL. It coarsens or refines a whole build without changing its layout, because every
// builder multiplies its counts by it before clamping. Thread safety: callable from any thread.
float detailScale();

// The value POSELLA_DETAIL's text stands for: the text parsed as a float (the whole text, no
// surrounding spaces); a missing, unparsable or non-positive value gives 1.
float parseDetailScale(std::optional<std::string_view> text);

}  // namespace posella
