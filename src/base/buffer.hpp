#pragma once

// An owned array of trivially copyable values whose allocation may fail without ending the
// process: sizes come from files and callers. The memory is left uninitialised, so large
// outputs are written once, not zeroed first.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "base/checked.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/memory/memory.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::base {

template <class T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Buffer() = default;

    // None when count × sizeof(T) overflows or the memory cannot be had.
    static std::optional<Buffer> allocate(std::size_t count) {
        return allocate_with(count, platform::allocate_buffer_memory);
    }

    // The same, fresh memory faulted in on the pool (platform::allocate_faulted_buffer_memory).
    static std::optional<Buffer> allocate_faulted(std::size_t count) {
        return allocate_with(count, platform::allocate_faulted_buffer_memory);
    }

    // Reuses the memory for values of another type of the same size (in-place conversion).
    template <class U>
    Buffer<U> reinterpret() && {
        static_assert(sizeof(U) == sizeof(T) && alignof(U) <= 64);
        const std::size_t count = size_;
        size_ = 0;
        return Buffer<U>::adopt(reinterpret_cast<U*>(data_.release()), count);
    }

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data_.get(); }
    T* end() { return data_.get() + size_; }
    const T* begin() const { return data_.get(); }
    const T* end() const { return data_.get() + size_; }
    std::span<T> span() { return {data_.get(), size_}; }
    std::span<const T> span() const { return {data_.get(), size_}; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    Buffer(Buffer&& other) noexcept : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

private:
    template <class U>
    friend class Buffer;

    static Buffer adopt(T* memory, std::size_t count) { return Buffer(memory, count); }

    static std::optional<Buffer> allocate_with(std::size_t count, void* (*allocate_memory)(std::size_t)) {
        const auto bytes = checked_mul(count, sizeof(T));
        if (!bytes) return std::nullopt;
        if (count == 0) return Buffer();
        void* memory = allocate_memory(*bytes);
        if (memory == nullptr) return std::nullopt;
        return Buffer(static_cast<T*>(memory), count);
    }

    struct Free {
        void operator()(T* memory) const { platform::free_buffer_memory(memory); }
    };

    Buffer(T* memory, std::size_t count) : data_(memory), size_(count) {}

    std::unique_ptr<T[], Free> data_;
    std::size_t size_ = 0;
};

// Where a large result used to be a std::vector: a buffer of `count` values, fresh memory faulted
// in on the pool, and std::bad_alloc when it cannot be had.
template <class T>
Buffer<T> allocated_buffer(std::size_t count) {
    std::optional<Buffer<T>> buffer = Buffer<T>::allocate_faulted(count);
    if (!buffer) throw std::bad_alloc();
    return std::move(*buffer);
}

// `reused` when it holds exactly `count` values, else a fresh buffer, `reused` freed first so
// that its memory can be taken again.
template <class T>
Buffer<T> buffer_of_size(Buffer<T> reused, std::size_t count) {
    if (reused.size() == count) return reused;
    reused = {};
    return allocated_buffer<T>(count);
}

// `count` copies of `value`.
template <class T>
Buffer<T> filled_buffer(std::size_t count, T value) {
    std::optional<Buffer<T>> buffer = Buffer<T>::allocate(count);
    if (!buffer) throw std::bad_alloc();
    // In slices of a huge page on the pool, so the fill also faults fresh pages in in parallel.
    constexpr std::size_t slice = (std::size_t{2} << 20) / sizeof(T);
    T* const data = buffer->data();
    platform::parallel_for(count / slice + (count % slice != 0 ? 1 : 0), 1, [&](std::size_t begin, std::size_t end) {
        std::fill(data + begin * slice, data + std::min(count, end * slice), value);
    });
    return std::move(*buffer);
}

// A copy of `values`, made in slices on the pool.
template <class T>
Buffer<T> copied_buffer(std::span<const T> values) {
    std::optional<Buffer<T>> buffer = Buffer<T>::allocate(values.size());
    if (!buffer) throw std::bad_alloc();
    platform::copy_on_pool(buffer->data(), values.data(), values.size_bytes());
    return std::move(*buffer);
}

}  // namespace vantu::base
