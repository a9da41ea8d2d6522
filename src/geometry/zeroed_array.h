#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/check.h"

namespace posella::detail {

// A fixed-size array of trivial values that starts zeroed: scratch space for passes over large
// meshes. Arrays of several megabytes are mapped on 2 MB boundaries and offered to the kernel
// as transparent huge pages, so that a million-vertex weld takes a few dozen page faults instead
// of tens of thousands (which otherwise cost as much as the weld itself); the kernel hands them
// over already zeroed. Small arrays come from calloc.
template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

  public:
    explicit ZeroedArray(size_t count) : count_(count) {
        const size_t bytes = count * sizeof(T);
        if (bytes >= hugeThreshold) {
            const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
            void* mapping = ::mmap(nullptr, rounded + hugePage, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapping != MAP_FAILED) {
                auto start = reinterpret_cast<uintptr_t>(mapping);
                const uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
                if (aligned > start) ::munmap(mapping, aligned - start);
                const uintptr_t end = start + rounded + hugePage;
                if (end > aligned + rounded) {
                    ::munmap(reinterpret_cast<void*>(aligned + rounded), end - aligned - rounded);
                }
                ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
                data_ = reinterpret_cast<T*>(aligned);
                mappedBytes_ = rounded;
                return;
            }
        }
        data_ = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
        if (data_ == nullptr) programmingError("ZeroedArray: no memory for %zu bytes", bytes);
    }
    ~ZeroedArray() {
        if (mappedBytes_ > 0) {
            ::munmap(data_, mappedBytes_);
        } else {
            std::free(data_);
        }
    }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;

    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    size_t size() const { return count_; }

  private:
    static constexpr size_t hugePage = size_t{2} << 20;
    static constexpr size_t hugeThreshold = size_t{4} << 20;

    T* data_ = nullptr;
    size_t count_ = 0;
    size_t mappedBytes_ = 0;
};

}  // namespace posella::detail
