#pragma once

// Pixels as an image codec hands them over: interleaved samples of one type, with the EXIF
// orientation the file records.

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/buffer.hpp"
#include "base/checked.hpp"

namespace vantu::image_io {

enum class RasterSampleType : std::uint8_t { U8, U16, F32 };

inline std::size_t sample_bytes(RasterSampleType type) {
    return type == RasterSampleType::U8 ? 1 : type == RasterSampleType::U16 ? 2 : 4;
}

struct RasterImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
    RasterSampleType type = RasterSampleType::U8;
    base::Buffer<std::byte> samples;  // native byte order, rows as stored
    int orientation = 1;              // EXIF orientation, 1 to 8

    std::size_t row_bytes() const { return std::size_t{width} * static_cast<std::size_t>(channels) * sample_bytes(type); }

    // Sizes the sample buffer for the geometry already set. False when the size overflows or
    // is implausible for a file of `file_bytes` (no codec here expands its data more than a
    // few thousand times); std::bad_alloc when the memory cannot be had.
    bool allocate_samples(std::uint64_t file_bytes) {
        constexpr std::uint64_t kMaxExpansion = 4096;
        constexpr std::uint64_t kSmallImageBytes = std::uint64_t{1} << 24;
        const auto bytes = base::checked_mul(row_bytes(), height);
        if (!bytes || *bytes / kMaxExpansion > file_bytes + kSmallImageBytes / kMaxExpansion) return false;
        auto buffer = base::Buffer<std::byte>::allocate(*bytes);
        if (!buffer) throw std::bad_alloc();
        samples = std::move(*buffer);
        return true;
    }
};

}  // namespace vantu::image_io
