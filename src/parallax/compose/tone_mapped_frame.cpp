/*
 * Turns a frame's light into output bytes one band at a time. A worker borrows a buffer through
 * band_pixels, and band_drawn then tone-maps the drawn rows straight into their place in the
 * caller's bytes, halving them first in the high quality case. Both steps share scratch buffers
 * held per thread, so workers need no lock for them.
 */
#include "parallax/compose/tone_mapped_frame.hpp"

#include "parallax/light/light_conversion.hpp"
#include "parallax/light/light_halving.hpp"

namespace vantu::parallax {
namespace {

// Each worker's band light and its halving, reused from band to band and frame to frame.
struct BandScratch {
    LightPixels light;
    LightPixels halved;
};

BandScratch& band_scratch() {
    thread_local BandScratch scratch;
    return scratch;
}

// Bands start on even rows, so each halves into whole output rows of its own.
static_assert(frame_band_rows % 2 == 0);

}  // namespace

LightPixel* ToneMappedBands::band_pixels(std::size_t, std::size_t rows) {
    LightPixels& light = band_scratch().light;
    // The buffer belongs to the calling thread, so the pointer holds only until that thread asks
    // for its next band.
    light.resize(rows * width_);
    return light.data();
}

void ToneMappedBands::band_drawn(const LightPixel* pixels, std::size_t first_row, std::size_t rows) {
    if (!halve_) {
        tone_map_light_pixels(pixels, rows * width_, bytes_.data() + 3 * first_row * width_);
        return;
    }
    // Rounds up, so an odd last column or row still gets an output pixel.
    const std::size_t half_width = (width_ + 1) / 2;
    const std::size_t half_rows = (rows + 1) / 2;
    LightPixels& halved = band_scratch().halved;
    halved.resize(half_rows * half_width);
    halve_light_rows(pixels, width_, rows, halved.data());
    // With light 200 pixels wide, a band from row 64 lands on output row 32, at byte 3 * 32 * 100
    // = 9600.
    tone_map_light_pixels(halved.data(), halved.size(), bytes_.data() + 3 * (first_row / 2) * half_width);
}

void draw_tone_mapped_frame(const CameraPath& path, const Scene& scene, std::uint64_t frame_index,
                            std::span<std::uint8_t> bytes) {
    if (path.quality == Quality::standard) {
        ToneMappedBands bands(bytes, path.frame_size[0], false);
        composite_frame_bands(path, scene, frame_index, false, bands);
        return;
    }
    CameraPath doubled = path;
    // Only the drawing size doubles; the bytes stay sized for the path's own frame.
    doubled.frame_size = {2 * path.frame_size[0], 2 * path.frame_size[1]};
    ToneMappedBands bands(bytes, doubled.frame_size[0], true);
    composite_frame_bands(doubled, scene, frame_index, true, bands);
}

}  // namespace vantu::parallax
