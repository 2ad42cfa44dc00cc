#pragma once

// The FITS files the engine writes: one primary HDU of big-endian 32-bit floats, the
// structural cards, then the caller's cards in their order.

#include <cstdint>
#include <expected>
#include <span>

#include "base/byte_sink.hpp"
#include "fits/fits_error.hpp"
#include "fits/header_card.hpp"

namespace vantu::fits {

// Every check a write needs, writing nothing: geometry, the sample count, then each caller
// card (keyword rule, keywords the writer manages, duplicates, card text). Fails with
// malformed errors.
std::expected<void, FitsError> validate_fits_write(std::uint64_t width, std::uint64_t height, bool three_channels,
                                                   std::uint64_t sample_count, std::span<const HeaderCard> cards);

// Writes header and data, each padded to whole 2880-byte blocks. RGB samples come
// interleaved and leave as three planes; rows go out in buffer order and sample bits
// unchanged. Expects arguments that passed validate_fits_write; fails with the sink's
// error as FitsError::io.
std::expected<void, FitsError> write_fits_stream(base::ByteSink& stream, std::uint64_t width, std::uint64_t height,
                                                 bool three_channels, std::span<const float> samples,
                                                 std::span<const HeaderCard> cards);

}  // namespace vantu::fits
