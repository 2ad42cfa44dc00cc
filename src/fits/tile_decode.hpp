#pragma once

// Decoding one tile of a tile-compressed image: its heap array by the table's codec, the
// fall-back columns, the tile's null value and the restoring of quantized floats.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "fits/compressed_table.hpp"
#include "fits/fits_error.hpp"

namespace vantu::fits {

struct HeapArray {
    std::span<const std::byte> bytes;  // inside the table
    std::size_t element_size = 0;
};

// The array a P or Q descriptor of `column` in table row `row` points at, checked to lie in
// the table bytes.
std::expected<HeapArray, FitsError> read_heap_array(const CompressedImageTable& table, const TableColumn& column,
                                                    std::uint64_t row);

// A per-tile number: the first element of the column's field in `row`, or without a column
// the table card `keyword` (a String must parse as a decimal float); none when neither gives one.
std::expected<std::optional<double>, FitsError> tile_scalar(const CompressedImageTable& table,
                                                            const TableColumn* column, std::uint64_t row,
                                                            std::string_view keyword);

// Quantized integers to floats: (v - dither + 0.5) × scale + zero with subtractive dithering
// seeded by the tile, v × scale + zero without; null values become NaN.
TileValues unquantize_tile(const CompressedImageTable& table, std::uint64_t tile, std::span<const std::int64_t> values,
                           double scale, double zero, std::optional<std::int64_t> null_value);

// The `count` pixels of tile `tile` (its table row). `blank` is the translated header's BLANK.
std::expected<TileValues, FitsError> decode_compressed_tile(const CompressedImageTable& table, std::uint64_t tile,
                                                            std::uint64_t count, std::optional<std::int64_t> blank);

}  // namespace vantu::fits
