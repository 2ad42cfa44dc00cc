#pragma once

// The sample formats of XISF images, by the texts that name them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantu::xisf {

enum class SampleFormat : std::uint8_t { UInt8, UInt16, UInt32, UInt64, Float32, Float64, Complex32, Complex64 };

// "UInt8"/"Byte", "UInt16"/"UShort", "UInt32"/"UInt", "UInt64", "Float32"/"Float",
// "Float64"/"Double", "Complex32", "Complex64"; exact and untrimmed.
std::optional<SampleFormat> sample_format_from_text(std::string_view text);

std::size_t bytes_per_sample(SampleFormat format);

inline bool is_complex(SampleFormat format) {
    return format == SampleFormat::Complex32 || format == SampleFormat::Complex64;
}

enum class PixelStorage : std::uint8_t { Planar, Normal };

}  // namespace vantu::xisf
