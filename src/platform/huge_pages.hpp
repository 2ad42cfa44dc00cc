#pragma once

// Large result buffers on transparent huge pages, as NumPy allocates its arrays: a fresh
// 64 MiB buffer then takes 32 page faults instead of 16384.

#include <cstddef>
#include <span>
#include <vector>

namespace vantu::platform {

// Asks the kernel to back the 2 MiB-aligned part of [data, data + bytes) with huge pages;
// does nothing for small ranges or where the kernel refuses.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// Touches every page of [data, data + bytes) from the pool's workers, so that the kernel
// maps and clears a fresh buffer's pages in parallel rather than on its first serial write.
void fault_in_on_pool(void* data, std::size_t bytes);

// Vectors whose memory was advised and faulted in on the pool before their first serial
// write: n copies of `value`, n zeros, or a copy of `source`.
template <class T>
std::vector<T> filled_large_vector(std::size_t n, T value) {
    std::vector<T> values;
    values.reserve(n);
    advise_huge_pages(values.data(), n * sizeof(T));
    fault_in_on_pool(values.data(), n * sizeof(T));
    values.resize(n, value);
    return values;
}

template <class T>
std::vector<T> zeroed_large_vector(std::size_t n) {
    return filled_large_vector(n, T{});
}

template <class T>
std::vector<T> copied_large_vector(std::span<const T> source) {
    std::vector<T> values;
    values.reserve(source.size());
    advise_huge_pages(values.data(), source.size() * sizeof(T));
    fault_in_on_pool(values.data(), source.size() * sizeof(T));
    values.assign(source.begin(), source.end());
    return values;
}

}  // namespace vantu::platform
