#pragma once

// RICE_1 decoding of the FITS tiled-image convention.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "fits/fits_error.hpp"

namespace vantu::fits {

// Decodes `count` pixels of 1, 2 or 4 bytes (unsigned 8-bit, signed 16-bit or signed 32-bit
// values). Fails with malformed "Rice tile ends early" when the bit stream runs out.
std::expected<std::vector<std::int64_t>, FitsError> rice_decode(std::span<const std::byte> bytes, std::uint64_t count,
                                                                std::int64_t block_size, int bytes_per_pixel);

}  // namespace vantu::fits
