#pragma once

#include <cstdint>
#include <limits>

#include <glm/vec3.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The weld's cell keys; private to the geometry library (and its tests).
namespace posella::detail {

struct CellKey {
    int32_t x, y, z;
    uint64_t hash;
};

inline uint64_t cellHash(int32_t x, int32_t y, int32_t z) {
    uint64_t h = static_cast<uint32_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint32_t>(y) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<uint32_t>(z) * 0x165667B19E3779F9ull;
    return h * 0xD6E8FEB86659FD93ull;
}

// A position rounded to a multiple of the cell on one axis, halves away from zero. Out-of-range
// and non-finite values are pinned rather than converted, which would be undefined behaviour.
// Written out instead of std::round, which is a library call on baseline x86-64 and would
// dominate the weld.
inline int32_t cellKey(float coordinate, float cell) {
    const float q = coordinate / cell;
    if (!(q == q)) return 0;
    if (q >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (q <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    int32_t whole = static_cast<int32_t>(q);  // truncates towards zero
    // Exact: below 2^24 the fraction is made of q's own bits; above it q is whole.
    const float fraction = q - static_cast<float>(whole);
    // Branch-free: the halves fall either way at random, and mispredictions would cost more
    // than the rest of the key.
    return whole + static_cast<int32_t>(fraction >= 0.5f) - static_cast<int32_t>(fraction <= -0.5f);
}

// The key of a position, one axis at a time.
inline CellKey scalarCellKeyOf(glm::vec3 p, float cell) {
    const int32_t x = cellKey(p.x, cell), y = cellKey(p.y, cell), z = cellKey(p.z, cell);
    return {x, y, z, cellHash(x, y, z)};
}

#if defined(__SSE2__)
// A position rounded to multiples of the cell on each axis, halves away from zero; out-of-range
// values are pinned to the int32 limits and NaN to 0 rather than converted, which would be
// undefined behaviour. All three axes at once: one division instead of three, with the same
// IEEE results as scalarCellKeyOf (division and truncation are exact lane by lane).
inline CellKey cellKeyOf(glm::vec3 p, float cell) {
    const __m128 q = _mm_div_ps(_mm_setr_ps(p.x, p.y, p.z, 0.0f), _mm_set1_ps(cell));
    __m128i whole = _mm_cvttps_epi32(q);
    const __m128 fraction = _mm_sub_ps(q, _mm_cvtepi32_ps(whole));
    // Comparison masks are all ones (−1): subtracting the "up" mask adds one.
    whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
    whole = _mm_add_epi32(whole, _mm_castps_si128(_mm_cmple_ps(fraction, _mm_set1_ps(-0.5f))));
    auto pin = [](__m128i value, __m128 where, __m128i to) {
        const __m128i mask = _mm_castps_si128(where);
        return _mm_or_si128(_mm_andnot_si128(mask, value), _mm_and_si128(mask, to));
    };
    whole = pin(whole, _mm_cmpge_ps(q, _mm_set1_ps(2147483648.0f)),
                _mm_set1_epi32(std::numeric_limits<int32_t>::max()));
    whole = pin(whole, _mm_cmple_ps(q, _mm_set1_ps(-2147483648.0f)),
                _mm_set1_epi32(std::numeric_limits<int32_t>::min()));
    whole = pin(whole, _mm_cmpunord_ps(q, q), _mm_setzero_si128());
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), whole);
    return {lanes[0], lanes[1], lanes[2], cellHash(lanes[0], lanes[1], lanes[2])};
}
#else
inline CellKey cellKeyOf(glm::vec3 p, float cell) {
    return scalarCellKeyOf(p, cell);
}
#endif

}  // namespace posella::detail
