/*
 * Draws integers from next(): over a closed signed range by remainder, and below an unsigned bound
 * by the multiply-high method with rejection.
 */
#include "geometry/split_mix64.h"

#include <cinttypes>
#include <limits>

namespace posella {

__extension__ typedef unsigned __int128 Uint128;

int64_t SplitMix64::intIn(int64_t lo, int64_t hi) {
    if (hi < lo) {
        programmingError("SplitMix64::intIn: empty range %" PRId64 "...%" PRId64, lo, hi);
    }
    int64_t difference = 0;
    int64_t span = 0;
    // Both the difference and the count must fit int64_t, so INT64_MIN...INT64_MAX stops the
    // program.
    if (__builtin_sub_overflow(hi, lo, &difference) ||
        __builtin_add_overflow(difference, 1, &span)) {
        programmingError("SplitMix64::intIn: span of %" PRId64 "...%" PRId64 " overflows", lo, hi);
    }
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(span));
}

uint64_t SplitMix64::bounded(uint64_t bound) {
    if (bound == 0) programmingError("SplitMix64::bounded: bound 0");
    Uint128 m = static_cast<Uint128>(next()) * bound;
    if (static_cast<uint64_t>(m) < bound) {
        // Wrapping makes t equal 2^64 mod bound; products whose low half falls below t are
        // redrawn.
        const uint64_t t = (0 - bound) % bound;
        while (static_cast<uint64_t>(m) < t) m = static_cast<Uint128>(next()) * bound;
    }
    return static_cast<uint64_t>(m >> 64);
}

}  // namespace posella
