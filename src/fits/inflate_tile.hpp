#pragma once

// GZIP_1 / GZIP_2 tile decompression: a gzip member or a zlib stream.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "fits/fits_error.hpp"

namespace vantu::fits {

// Decompresses at most count × 8 + 1 bytes (a larger stream is cut there, so it still fails
// the size checks of the tile). Fails with malformed "GZIP tile: …" naming the decoder's fault.
std::expected<std::vector<std::byte>, FitsError> inflate_tile(std::span<const std::byte> bytes, std::uint64_t count);

}  // namespace vantu::fits
