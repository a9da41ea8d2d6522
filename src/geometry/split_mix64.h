#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "platform/check.h"

namespace posella {

// The seeded random source of every builder. The generator, the way each kind of value is drawn
// from it and the order of draws are part of the gift-code contract: the same recipe must give
// the same arrangement on every machine, so nothing here may use std:: distributions or floating
// point beyond the single rounding each draw documents.
//
// A plain value passed by reference to the builders; not thread-safe, copy it to fork a stream.
struct SplitMix64 {
    static constexpr uint64_t increment = 0x9E3779B97F4A7C15ull;

    uint64_t state = 0;

    // state = seed × 0x9E3779B97F4A7C15 + 0xDEADBEEF, wrapping.
    explicit constexpr SplitMix64(uint64_t seed) : state(seed * increment + 0xDEADBEEFull) {}

    // A generator whose state is exactly `state` (to replay or look ahead in a stream).
    static constexpr SplitMix64 fromState(uint64_t state) {
        SplitMix64 generator(0);
        generator.state = state;
        return generator;
    }

    // The SplitMix64 output for a state, without a generator.
    static constexpr uint64_t mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    constexpr uint64_t next() {
        state += increment;
        return mix(state);
    }

    // The top 53 bits converted to single precision (round to nearest) and scaled by 2^-53; the
    // result lies in [0, 1] and can round up to exactly 1.
    float unit() { return unitFrom(next()); }
    static float unitFrom(uint64_t bits) { return static_cast<float>(bits >> 11) * 0x1p-53f; }

    // lo + (hi − lo) × unit(), the product rounded before the addition.
    float range(float lo, float hi) {
        const float product = (hi - lo) * unit();
        return lo + product;
    }

    // 2 × unit() − 1, doubling the converted integer before the 2^-53 scale.
    float signedUnit() {
        const float doubled = static_cast<float>(next() >> 11) * 2.0f;
        const float scaled = doubled * 0x1p-53f;
        return scaled - 1.0f;
    }

    // lo + (next() mod (hi − lo + 1)) over the closed range. An empty range or one whose span does
    // not fit a signed 64-bit count stops the program.
    int64_t intIn(int64_t lo, int64_t hi);

    // A value in 0..<bound by the multiply-high method with rejection; each retry consumes one more
    // draw. A bound of 0 stops the program.
    uint64_t bounded(uint64_t bound);

    // The element at next() mod count. An empty list stops the program.
    template <typename T>
    const T& pick(std::span<const T> items) {
        if (items.empty()) programmingError("SplitMix64::pick: empty list");
        return items[next() % items.size()];
    }
    template <typename T>
    T& pick(std::span<T> items) {
        if (items.empty()) programmingError("SplitMix64::pick: empty list");
        return items[next() % items.size()];
    }

    // Fisher–Yates from the front: for i while more than one element remains, swap element i with
    // element i + bounded(count − i). Fewer than two elements draw nothing.
    template <typename T>
    void shuffle(std::span<T> items) {
        const uint64_t count = items.size();
        for (uint64_t i = 0; count - i > 1; ++i) {
            const uint64_t r = bounded(count - i);
            using std::swap;
            swap(items[i], items[i + r]);
        }
    }

    friend bool operator==(const SplitMix64&, const SplitMix64&) = default;
};

}  // namespace posella
