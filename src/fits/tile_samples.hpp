#pragma once

// Tile bytes to tile values, and tile values back to stored big-endian image samples.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "fits/compressed_table.hpp"
#include "fits/fits_error.hpp"

namespace vantu::fits {

// Big-endian samples of length / count bytes each: 1 → unsigned 8-bit, 2 → signed 16-bit,
// 4 and 8 → floats when `as_float`, else signed integers.
std::expected<TileValues, FitsError> tile_bytes_to_values(std::span<const std::byte> bytes, std::uint64_t count,
                                                          bool as_float);

// GZIP_2 byte shuffling undone: the input holds all first bytes of the `width`-byte samples,
// then all second bytes, and so on. Width below 2 returns the bytes as they are.
std::vector<std::byte> unshuffle_bytes(std::span<const std::byte> bytes, std::size_t width);

// An UNCOMPRESSED_DATA array of element letter B, I, J, K (integers) or D, E (floats).
std::expected<TileValues, FitsError> uncompressed_tile_values(std::span<const std::byte> bytes, char element,
                                                              std::uint64_t count);

// Writes values[first, first + count) as big-endian samples of the ZBITPIX width into
// `destination`, never past its end. Integers wrap to the width; floats are written in the
// float width, widened or rounded. False when the values are of the other kind than ZBITPIX.
bool write_tile_values(const TileValues& values, std::size_t first, std::size_t count, int zbitpix,
                       std::span<std::byte> destination);

}  // namespace vantu::fits
