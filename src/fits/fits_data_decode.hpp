#pragma once

// Decoding a data unit's stored big-endian samples into their FitsSamples form by BITPIX.

#include <cstdint>
#include <expected>
#include <span>

#include "fits/fits_error.hpp"
#include "fits/fits_image.hpp"
#include "platform/function_ref.hpp"

namespace vantu::fits {

// Fills `into` with the stored bytes found `byte_offset` bytes into the data; called from
// several pool workers at once.
using DataSource = platform::FunctionRef<std::expected<void, FitsError>(std::uint64_t byte_offset,
                                                                         std::span<std::byte> into)>;

// Reads sample_count × |BITPIX| / 8 bytes from `source` in chunks of at most 1 MiB, converted
// on the pool as they arrive. Fails with malformed "pixel buffer allocation failed" or with
// what the source reports.
std::expected<FitsSamples, FitsError> decode_samples(DataSource source, const ImageSpec& spec,
                                                     const SampleScaling& scaling);

// Reinterprets unsigned words as signed 16-bit values, NaN where they equal `blank`.
std::expected<base::Buffer<float>, FitsError> convert_signed_words(std::span<const std::uint16_t> words,
                                                                   bool has_blank, std::int64_t blank);

}  // namespace vantu::fits
