#pragma once

// Light: the linear, additive RGB form in which parallax layers are cut, summed and dimmed,
// and the pyramid of halved copies every drawable layer carries.

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/memory/huge_pages.hpp"

namespace vantu::parallax {

using LightPixel = std::array<float, 3>;

// Leaves pixels added by resize uninitialised: image-sized light buffers are written once, in
// parallel, right after they are allocated, so zeroing them first would only cost time.
// Buffers start on a cache line, so that rows whose byte width is a multiple of 64 (1920 and
// 3840 pixels) do too, and no vector read at a multiple of 32 bytes from a row splits a line.
// Large buffers (pyramid levels, frame light) ask for huge pages before their first write: the
// layer kernels read full-resolution levels row after row, and with 4 KiB pages each row of a
// 6000-pixel level spans 18 pages whose table walks the kernels wait on. Each buffer has
// `slack` bytes past its end, so that a four-float read of its last pixel stays inside it.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    static constexpr std::align_val_t alignment{64};
    static constexpr std::size_t slack = sizeof(float);
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        if (count > std::allocator_traits<std::allocator<T>>::max_size(*this)) throw std::bad_array_new_length();
        T* const place = static_cast<T*>(::operator new(count * sizeof(T) + slack, alignment));
        platform::advise_huge_pages(place, count * sizeof(T));
        return place;
    }
    void deallocate(T* place, std::size_t count) noexcept {
        ::operator delete(place, count * sizeof(T) + slack, alignment);
    }
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

using LightPixels = std::vector<LightPixel, UninitialisedAllocator<LightPixel>>;

// width × height pixels, row-major; light is never negative.
struct LightImage {
    LightPixels pixels;
    std::size_t width = 0;
    std::size_t height = 0;
};

// Level 0 at full resolution, each further level the halving of the one before; never empty.
using LayerBuffer = std::vector<LightImage>;

}  // namespace vantu::parallax
