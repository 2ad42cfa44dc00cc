#pragma once

// The binary table of a tile-compressed image: its columns, codec and parameters, and the
// table bytes (rows, then heap) read whole into memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/buffer.hpp"
#include "fits/fits_card.hpp"

namespace vantu::fits {

struct TableColumn {
    std::string name;  // TTYPEn trimmed and upper-cased; empty without one
    std::uint64_t offset = 0;  // of the field within a row
    char type = 0;     // TFORM type letter, upper case
    char element = 0;  // element letter of P and Q array descriptors, else 0
};

enum class TileCodec { Rice, Gzip1, Gzip2, Plio, NoCompress };

enum class QuantizeMode { None, SubtractiveDither1, SubtractiveDither2 };

struct TformParts {
    std::uint64_t repeat = 1;
    char type = 0;
    char element = 0;
};

// "[repeat]type[element][anything]", e.g. "1PB(2880)"; none for an empty text, digits only,
// an overflowing repeat count or a P/Q form without its element letter.
std::optional<TformParts> parse_tform(std::string_view text);

// The first column named `name` exactly.
const TableColumn* find_column(std::span<const TableColumn> columns, std::string_view name);

struct CompressedImageTable {
    TableColumn compressed_column;
    std::optional<TableColumn> gzip_column;
    std::optional<TableColumn> uncompressed_column;
    std::optional<TableColumn> zscale_column;
    std::optional<TableColumn> zzero_column;
    std::optional<TableColumn> zblank_column;
    TileCodec codec = TileCodec::NoCompress;
    std::int64_t rice_block_size = 0;
    std::int64_t rice_bytes_per_pixel = 0;
    QuantizeMode quantize = QuantizeMode::None;
    std::int64_t zdither0 = 1;
    int zbitpix = 0;
    base::Buffer<std::byte> table;  // rows followed by the heap
    std::span<const FitsCard> table_cards;
    std::uint64_t row_length = 0;
    std::uint64_t row_count = 0;
    std::uint64_t heap_offset = 0;
};

// The decoded pixels of one tile, first axis fastest.
using TileValues = std::variant<std::vector<std::int64_t>, std::vector<float>, std::vector<double>>;

}  // namespace vantu::fits
