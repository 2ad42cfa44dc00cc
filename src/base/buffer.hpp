#pragma once

// An owned array of trivially copyable values whose allocation may fail without ending the
// process: sizes come from files and callers. The memory is left uninitialised, so large
// outputs are written once, not zeroed first.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "base/checked.hpp"
#include "platform/memory.hpp"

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

    // The same from memory the heap may reuse (platform::allocate_reused_buffer_memory).
    static std::optional<Buffer> allocate_reused(std::size_t count) {
        return allocate_with(count, platform::allocate_reused_buffer_memory);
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

}  // namespace vantu::base
