#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace posella {

// FNV-1a over the bytes fed in, in order: the same on every run, build and machine, so it can
// fingerprint values for caches and for checksums recorded in tests.
struct Fnv1a {
    uint64_t value = 0xcbf29ce484222325ull;

    void bytes(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= p[i];
            value *= 0x100000001b3ull;
        }
    }
    // The bytes of one plain value.
    template <typename T>
    void add(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    // The bytes of an array's elements, without its length.
    template <typename T>
    void elements(const std::vector<T>& values) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(values.data(), values.size() * sizeof(T));
    }
};

}  // namespace posella
