#pragma once

// Light: the linear, additive RGB form in which parallax layers are cut, summed and dimmed,
// and the pyramid of halved copies every drawable layer carries.

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vantu::parallax {

using LightPixel = std::array<float, 3>;

// Leaves pixels added by resize uninitialised: image-sized light buffers are written once, in
// parallel, right after they are allocated, so zeroing them first would only cost time.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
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
