#pragma once

// An image as the FITS reader returns it (the XISF reader hands images over in the same form).

#include <cstdint>
#include <variant>
#include <vector>

#include "base/buffer.hpp"
#include "fits/fits_card.hpp"

namespace vantu::fits {

// The stored form of the samples, in file order (plane after plane, row after row). Which
// forms already hold physical values is told by fits_samples_to_f32.
using FitsSamples = std::variant<base::Buffer<std::uint8_t>,   // U8: BITPIX 8, raw
                                 base::Buffer<std::uint16_t>,  // U16: BITPIX 16 unsigned forms
                                 base::Buffer<std::int32_t>,   // I32: BITPIX 32, raw
                                 base::Buffer<float>,          // F32: BITPIX -32 raw, or 16 scaled
                                 base::Buffer<double>>;        // F64: BITPIX -64 raw, or 64 scaled

enum class SampleForm { U8, U16, I32, F32, F64 };

inline SampleForm sample_form(const FitsSamples& samples) { return static_cast<SampleForm>(samples.index()); }

struct FitsImage {
    FitsSamples samples;
    std::vector<FitsCard> cards;  // the image HDU's cards (merged with the primary's for extensions)
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int planes = 1;  // 1 to 3
};

// The checked geometry of an image: sample_count is 1 to kMaxSampleCount and bitpix one of
// 8, 16, 32, 64, -32, -64.
struct ImageSpec {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int planes = 1;
    std::uint64_t sample_count = 0;
    int bitpix = 0;
};

inline constexpr std::uint64_t kMaxSampleCount = 2'000'000'000;

// Bytes of the stored samples: sample count × |BITPIX| / 8 (at most 16e9, so no overflow).
inline std::uint64_t stored_byte_count(const ImageSpec& spec) {
    return spec.sample_count * static_cast<std::uint64_t>(spec.bitpix < 0 ? -spec.bitpix : spec.bitpix) / 8;
}

// Scaling keywords as the reader applies them.
struct SampleScaling {
    double bscale = 1.0;
    double bzero = 0.0;
    bool has_blank = false;
    std::int64_t blank = 0;
};

// BSCALE and BZERO by their float readings (defaults 1 and 0); BLANK only for integer BITPIX
// and only when the first BLANK card holds an Integer.
SampleScaling read_sample_scaling(std::span<const FitsCard> cards, std::int64_t bitpix);

}  // namespace vantu::fits
