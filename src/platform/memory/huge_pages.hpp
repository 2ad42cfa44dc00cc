#pragma once

// Large result buffers on transparent huge pages, as NumPy allocates its arrays: a fresh
// 64 MiB buffer then takes 32 page faults instead of 16384.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/memory/memory.hpp"

namespace vantu::platform {

// Asks the kernel to back the 2 MiB-aligned part of [data, data + bytes) with huge pages;
// does nothing for small ranges or where the kernel refuses.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// Touches every page of [data, data + bytes) from the pool's workers, so that the kernel
// maps and clears a fresh buffer's pages in parallel rather than on its first serial write.
void fault_in_on_pool(void* data, std::size_t bytes);

// An empty vector with room for n values, advised and faulted in on the pool, so that its
// first serial write meets pages already mapped.
template <class T>
std::vector<T> reserved_large_vector(std::size_t n) {
    std::vector<T> values;
    values.reserve(n);
    advise_huge_pages(values.data(), n * sizeof(T));
    fault_in_on_pool(values.data(), n * sizeof(T));
    return values;
}

// n copies of `value`, or n zeros, in a vector as reserved_large_vector makes it.
template <class T>
std::vector<T> filled_large_vector(std::size_t n, T value) {
    std::vector<T> values = reserved_large_vector<T>(n);
    values.resize(n, value);
    return values;
}

// Value-initialised, which for trivial types becomes a memset.
template <class T>
std::vector<T> zeroed_large_vector(std::size_t n) {
    std::vector<T> values = reserved_large_vector<T>(n);
    values.resize(n);
    return values;
}

// Leaves trivial values default-initialised (indeterminate) where std::allocator would zero
// them: for buffers every value of which is written before it is read. Memory comes from the
// buffer allocator, so a large buffer reuses a block freed earlier instead of having fresh pages
// cleared, and a fresh one is faulted in on the pool.
template <class T>
struct OverwriteAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = OverwriteAllocator<U>;
    };
    OverwriteAllocator() = default;
    template <class U>
    OverwriteAllocator(const OverwriteAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* memory = allocate_faulted_buffer_memory(n * sizeof(T));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* values, std::size_t) noexcept { free_buffer_memory(values); }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) ::new (static_cast<void*>(p)) U;
        else ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const OverwriteAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using OverwrittenVector = std::vector<T, OverwriteAllocator<T>>;

// Copies `bytes` from `source` to `target` in slices on the pool's workers.
void copy_on_pool(void* target, const void* source, std::size_t bytes);

template <class T>
std::vector<T> copied_large_vector(std::span<const T> source) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<T> values = zeroed_large_vector<T>(source.size());
    copy_on_pool(values.data(), source.data(), source.size_bytes());
    return values;
}

}  // namespace vantu::platform
