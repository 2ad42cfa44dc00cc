/*
 * Turns a decoded RasterImage into float RGB and applies its orientation in a single pass.
 * upright_rgb_image allocates the output, picks the place_pixels instance for the sample type and
 * reports the upright dimensions. place_pixels walks the stored rows in parallel, and Placement
 * tells it where each pixel lands. The dimensions returned and the index computation must agree on
 * which orientations swap the axes.
 */
#include "image_io/raster_upright.hpp"

#include <cstring>
#include <new>

#include "platform/threads/thread_pool.hpp"

namespace vantu::image_io {
namespace {

// Where the stored pixel (x, y) of a w × h image lands in the upright image, and the upright
// width: orientations 5 to 8 swap the axes.
struct Placement {
    int orientation;
    std::size_t w;
    std::size_t h;

    std::size_t upright_width() const { return orientation >= 5 ? h : w; }

    // Returns a pixel index, not a float offset. With w = 4, h = 3 and orientation 6 the upright
    // width is 3: stored (0, 0) goes to ux = 2, uy = 0, index 2, the top right corner, and stored
    // (3, 0) goes to ux = 2, uy = 3, index 11, the last of the 12 pixels.
    std::size_t index(std::size_t x, std::size_t y) const {
        std::size_t ux = x, uy = y;
        switch (orientation) {
            case 2: ux = w - 1 - x; break;                       // mirrored left to right
            case 3: ux = w - 1 - x; uy = h - 1 - y; break;       // rotated 180°
            case 4: uy = h - 1 - y; break;                       // mirrored top to bottom
            case 5: ux = y; uy = x; break;                       // transposed
            case 6: ux = h - 1 - y; uy = x; break;               // rotated 90° clockwise
            case 7: ux = h - 1 - y; uy = w - 1 - x; break;       // transversed
            case 8: ux = y; uy = w - 1 - x; break;               // rotated 90° counter-clockwise
            default: break;
        }
        return uy * upright_width() + ux;
    }
};

// Divides by the type's largest value, so 255 and 65535 both become exactly 1. Float samples are
// not clamped: values outside 0 to 1 and NaN pass through.
template <class T>
float to_float(T value) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return static_cast<float>(value) / 255.0f;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return static_cast<float>(value) / 65535.0f;
    else return value;
}

// `out` must hold 3 floats for each pixel. The threads need no lock: the placement is one to one,
// so two stored rows never write the same target.
template <class T>
void place_pixels(const RasterImage& raster, const Placement& placement, float* out) {
    const std::size_t channels = static_cast<std::size_t>(raster.channels);
    const bool grey = channels < 3;
    platform::parallel_for(raster.height, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const std::byte* row = raster.samples.data() + y * raster.row_bytes();
            for (std::size_t x = 0; x < raster.width; ++x) {
                // Four elements are enough for the largest channel count, 4. The copy makes no
                // demand on the alignment of the byte buffer, and an alpha sample is copied but
                // not read afterwards.
                T pixel[4];
                std::memcpy(pixel, row + x * channels * sizeof(T), channels * sizeof(T));
                float* target = out + 3 * placement.index(x, y);
                target[0] = to_float(pixel[0]);
                target[1] = grey ? target[0] : to_float(pixel[1]);
                target[2] = grey ? target[0] : to_float(pixel[2]);
            }
        }
    });
}

}  // namespace

// Expects an orientation from 1 to 8, as a larger value would swap the dimensions without moving
// the pixels to match. Throws std::bad_alloc when the output cannot be allocated.
RgbFloatImage upright_rgb_image(const RasterImage& raster) {
    const Placement placement{raster.orientation, raster.width, raster.height};
    auto samples = base::Buffer<float>::allocate(std::size_t{raster.width} * raster.height * 3);
    if (!samples) throw std::bad_alloc();
    switch (raster.type) {
        case RasterSampleType::U8: place_pixels<std::uint8_t>(raster, placement, samples->data()); break;
        case RasterSampleType::U16: place_pixels<std::uint16_t>(raster, placement, samples->data()); break;
        case RasterSampleType::F32: place_pixels<float>(raster, placement, samples->data()); break;
    }
    // Must use the same test as Placement::upright_width; a stored 4 × 3 image with orientation 6
    // is returned as 3 wide and 4 high.
    const bool swapped = raster.orientation >= 5;
    return RgbFloatImage{swapped ? raster.height : raster.width, swapped ? raster.width : raster.height,
                         std::move(*samples)};
}

}  // namespace vantu::image_io
