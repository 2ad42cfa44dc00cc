/*
 * Reads a tile-compressed image out of its binary table into one buffer of stored samples. The
 * header cards are first checked and turned into a table description, then the table bytes are
 * read in one go and the tile grid is worked out. Tile n is table row n, and each tile is decoded
 * and copied row by row to its place in the image. Tiles run in parallel and share only read-only
 * data, apart from the record of the first failure, which a mutex guards.
 */
#include "fits/compressed_image_reader.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/result.hpp"
#include "base/white_space.hpp"
#include "fits/compressed_table.hpp"
#include "fits/tile_decode.hpp"
#include "fits/tile_samples.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::fits {

namespace {

// Bytes that a column takes in the table row, not in the heap: a single P descriptor is 8 bytes
// whatever the length of the array it points to. An unknown type code or an overflowing product
// gives nullopt, which the caller reports as an invalid TFORM.
std::optional<std::uint64_t> field_width(const TformParts& form) {
    std::uint64_t unit;
    switch (form.type) {
        case 'A': case 'B': case 'L': unit = 1; break;
        case 'I': unit = 2; break;
        case 'E': case 'J': unit = 4; break;
        case 'C': case 'D': case 'K': case 'P': unit = 8; break;
        case 'M': case 'Q': unit = 16; break;
        // Bits are packed into whole bytes, so 12X takes 12 / 8 + 1 = 2 bytes. Adding the
        // remainder test instead of 7 to the repeat count cannot overflow.
        case 'X': return form.repeat / 8 + (form.repeat % 8 != 0);
        default: return std::nullopt;
    }
    std::uint64_t width;
    if (__builtin_mul_overflow(form.repeat, unit, &width)) return std::nullopt;
    return width;
}

// Column offsets are not stored in the header, so they are summed from the widths in TFORM order.
// Columns 1PB, 1D and 1D start at 0, 8 and 16 and need a row of at least 24 bytes.
std::expected<std::vector<TableColumn>, FitsError> read_columns(std::span<const FitsCard> cards,
                                                                std::uint64_t row_length) {
    // 999 is the most columns FITS allows; the clamp also bounds the loop and makes the cast to
    // int exact.
    const int fields = static_cast<int>(std::clamp<std::int64_t>(header_integer(cards, "TFIELDS").value_or(0), 0, 999));
    std::vector<TableColumn> columns;
    std::uint64_t offset = 0;
    for (int i = 1; i <= fields; ++i) {
        const std::string number = std::to_string(i);
        const std::string* tform = header_string(cards, "TFORM" + number);
        VANTU_RETURN_IF(tform == nullptr, FitsError::malformed("missing TFORM" + number));
        const auto form = parse_tform(*tform);
        const auto width = form ? field_width(*form) : std::nullopt;
        VANTU_RETURN_IF(!width, FitsError::malformed("invalid TFORM" + number));
        const std::string* name = header_string(cards, "TTYPE" + number);
        // A column with repeat count 0 holds no data and is left out of the list. One without
        // TTYPE is listed under an empty name, since its bytes still shift the columns after it.
        if (form->repeat != 0) columns.push_back({name ? base::trimmed_ascii_upper(*name) : std::string(), offset, form->type, form->element});
        // The offset moves on only after the column has been stored with its starting value.
        VANTU_RETURN_IF(__builtin_add_overflow(offset, *width, &offset), FitsError::malformed("implausible table row"));
    }
    // Only an overrun is refused; a row may be longer than its columns add up to.
    VANTU_RETURN_IF(offset > row_length, FitsError::malformed("table columns overrun NAXIS1"));
    return columns;
}

// P and Q fields hold an array's length and its offset in the heap, as two 32-bit or two 64-bit
// numbers.
bool is_descriptor(const TableColumn& column) { return column.type == 'P' || column.type == 'Q'; }

// A column with the right name but without descriptors counts as absent. The result is a copy
// because the column list does not outlive `describe_table`.
std::optional<TableColumn> descriptor_column(std::span<const TableColumn> columns, std::string_view name) {
    const TableColumn* column = find_column(columns, name);
    if (column == nullptr || !is_descriptor(*column)) return std::nullopt;
    return *column;
}

std::optional<TableColumn> any_column(std::span<const TableColumn> columns, std::string_view name) {
    const TableColumn* column = find_column(columns, name);
    return column ? std::optional(*column) : std::nullopt;
}

// Blanks around the name are ignored but case matters. A name outside this list is reported as
// unsupported rather than malformed, with the name in the message.
std::expected<TileCodec, FitsError> read_codec(std::span<const FitsCard> cards) {
    const std::string* name = header_string(cards, "ZCMPTYPE");
    VANTU_RETURN_IF(name == nullptr, FitsError::malformed("missing ZCMPTYPE"));
    const std::string_view codec = base::trim_white_space(*name);
    if (codec == "RICE_1" || codec == "RICE_ONE") return TileCodec::Rice;
    if (codec == "GZIP_1") return TileCodec::Gzip1;
    if (codec == "GZIP_2") return TileCodec::Gzip2;
    if (codec == "PLIO_1") return TileCodec::Plio;
    if (codec == "NOCOMPRESS") return TileCodec::NoCompress;
    return std::unexpected(FitsError::unsupported(std::string(codec) + " tile compression"));
}

// Unlike the codec, an absent or unknown ZQUANTIZ is no error and means no dithering.
QuantizeMode read_quantize_mode(std::span<const FitsCard> cards) {
    const std::string* name = header_string(cards, "ZQUANTIZ");
    const std::string_view mode = name ? base::trim_white_space(*name) : std::string_view();
    if (mode == "SUBTRACTIVE_DITHER_1") return QuantizeMode::SubtractiveDither1;
    if (mode == "SUBTRACTIVE_DITHER_2") return QuantizeMode::SubtractiveDither2;
    return QuantizeMode::None;
}

// The table keywords and columns, in the order their faults are reported; the table bytes are
// read by the caller.
std::expected<CompressedImageTable, FitsError> describe_table(std::span<const FitsCard> cards, std::uint64_t& table_size) {
    const auto size = table_data_size(cards);
    VANTU_RETURN_IF(!size, FitsError::malformed("implausible table size"));
    table_size = *size;

    CompressedImageTable table;
    table.table_cards = cards;
    const auto zbitpix = header_integer(cards, "ZBITPIX");
    VANTU_RETURN_IF(!zbitpix, FitsError::malformed("missing ZBITPIX"));
    // Only the FITS sample sizes pass, so `abs(zbitpix) / 8` later gives 1, 2, 4 or 8 bytes. The
    // sign tells integers from floating point.
    VANTU_RETURN_IF(*zbitpix != 8 && *zbitpix != 16 && *zbitpix != 32 && *zbitpix != 64 && *zbitpix != -32 && *zbitpix != -64,
                    FitsError::unsupported("ZBITPIX " + std::to_string(*zbitpix)));
    table.zbitpix = static_cast<int>(*zbitpix);
    table.codec = VANTU_TRY(read_codec(cards));
    // The Rice parameters are read and checked for that codec alone, so a bad BLOCKSIZE does not
    // stop a table packed with another one. Absent values fall back to blocks of 32 pixels and 4
    // bytes per pixel.
    if (table.codec == TileCodec::Rice) {
        table.rice_block_size = find_named_parameter(cards, "BLOCKSIZE").value_or(32);
        VANTU_RETURN_IF(table.rice_block_size <= 0, FitsError::malformed("invalid Rice BLOCKSIZE"));
        table.rice_bytes_per_pixel = find_named_parameter(cards, "BYTEPIX").value_or(4);
        const std::int64_t bytes = table.rice_bytes_per_pixel;
        VANTU_RETURN_IF(bytes != 1 && bytes != 2 && bytes != 4,
                        FitsError::unsupported("Rice BYTEPIX " + std::to_string(bytes)));
    }
    table.quantize = read_quantize_mode(cards);

    const auto row_length = header_integer(cards, "NAXIS1");
    VANTU_RETURN_IF(!row_length || *row_length < 0, FitsError::malformed("missing or invalid NAXIS1"));
    const auto row_count = header_integer(cards, "NAXIS2");
    VANTU_RETURN_IF(!row_count || *row_count < 0, FitsError::malformed("missing or invalid NAXIS2"));
    table.row_length = static_cast<std::uint64_t>(*row_length);
    table.row_count = static_cast<std::uint64_t>(*row_count);
    VANTU_RETURN_IF(!table_data_size(cards), FitsError::malformed("implausible table size"));
    const auto heap = header_integer(cards, "THEAP");
    VANTU_RETURN_IF(heap && *heap < 0, FitsError::malformed("invalid THEAP"));
    // Without THEAP the heap starts right behind the rows: 100 rows of 24 bytes put it at byte
    // 2400.
    table.heap_offset = heap ? static_cast<std::uint64_t>(*heap) : table.row_length * table.row_count;

    const std::vector<TableColumn> columns = VANTU_TRY(read_columns(cards, table.row_length));
    // This is the one column the image cannot do without; the others stay nullopt when absent.
    const auto compressed = descriptor_column(columns, "COMPRESSED_DATA");
    VANTU_RETURN_IF(!compressed, FitsError::malformed("compressed image without a COMPRESSED_DATA column"));
    table.compressed_column = *compressed;
    table.gzip_column = descriptor_column(columns, "GZIP_COMPRESSED_DATA");
    table.uncompressed_column = descriptor_column(columns, "UNCOMPRESSED_DATA");
    table.zscale_column = any_column(columns, "ZSCALE");
    table.zzero_column = any_column(columns, "ZZERO");
    table.zblank_column = any_column(columns, "ZBLANK");
    table.zdither0 = header_integer(cards, "ZDITHER0").value_or(1);
    return table;
}

// The vectors run in parallel, one entry per axis, with the first axis varying fastest. A 1000 ×
// 700 image in 256 × 256 tiles has 4 × 3 tiles, so `tile_count` is 12.
struct TileGrid {
    std::vector<std::uint64_t> axes;
    std::vector<std::uint64_t> tile_shape;
    std::vector<std::uint64_t> tiles_per_axis;
    std::uint64_t tile_count = 1;
};

std::expected<TileGrid, FitsError> tile_grid(std::span<const FitsCard> cards) {
    TileGrid grid;
    auto axes = header_compressed_axes(cards);
    VANTU_RETURN_IF(!axes, FitsError::malformed("invalid ZNAXISn"));
    grid.axes = std::move(*axes);
    for (std::size_t i = 0; i < grid.axes.size(); ++i) {
        // By FITS convention a missing ZTILEn makes each image row a tile: the full length on the
        // first axis and 1 on the others.
        const std::int64_t fallback = i == 0 ? static_cast<std::int64_t>(grid.axes[0]) : 1;
        const std::int64_t length = header_integer(cards, "ZTILE" + std::to_string(i + 1)).value_or(fallback);
        // A positive length is also what the divisions below depend on.
        VANTU_RETURN_IF(length <= 0, FitsError::malformed("invalid ZTILEn"));
        grid.tile_shape.push_back(static_cast<std::uint64_t>(length));
    }
    for (std::size_t i = 0; i < grid.axes.size(); ++i) {
        // Rounds up so that a partial tile at the end of the axis counts, without a sum that could
        // overflow.
        const std::uint64_t tiles = grid.axes[i] / grid.tile_shape[i] + (grid.axes[i] % grid.tile_shape[i] != 0);
        grid.tiles_per_axis.push_back(tiles);
        VANTU_RETURN_IF(__builtin_mul_overflow(grid.tile_count, tiles, &grid.tile_count),
                        FitsError::malformed("implausible tile count"));
    }
    return grid;
}

// Zero-based first pixel and size in pixels, one entry per axis.
struct TilePlace {
    std::vector<std::uint64_t> start;
    std::vector<std::uint64_t> extent;
};

// Splits the tile number into one index per axis, like digits with `tiles_per_axis` as the bases.
// In the 4 × 3 grid of a 1000 × 700 image, tile 7 has indices 7 % 4 = 3 and 1, so it starts at
// (768, 256). Its extent is 1000 - 768 = 232 by 256, because the last tile of an axis is cut at
// the image edge. An axis without tiles would divide by zero, but then `tile_count` is 0 and no
// tile is placed.
TilePlace place_tile(const TileGrid& grid, std::uint64_t tile) {
    TilePlace place;
    for (std::size_t k = 0; k < grid.axes.size(); ++k) {
        const std::uint64_t index = tile % grid.tiles_per_axis[k];
        tile /= grid.tiles_per_axis[k];
        const std::uint64_t start = index * grid.tile_shape[k];
        place.start.push_back(start);
        place.extent.push_back(std::min(grid.tile_shape[k], grid.axes[k] - start));
    }
    return place;
}

// Tiles of planes beyond the kept ones, and of higher axes beyond the first index, are skipped.
bool is_kept(const TilePlace& place, const ImageSpec& spec) {
    if (place.start.size() <= 2) return true;
    // Besides skipping the tile, this keeps the subtraction from `spec.planes` in
    // `decode_tile_into` above zero.
    if (place.start[2] >= static_cast<std::uint64_t>(spec.planes)) return false;
    return std::all_of(place.start.begin() + 3, place.start.end(), [](std::uint64_t s) { return s == 0; });
}

// Handles one tile from table row to image. It writes only the pixels of its own tile, which is
// what lets several threads call it on the same `image` without a lock. The width and height in
// `spec` must agree with the first two grid axes, or the computed offsets point to the wrong
// place.
std::expected<void, FitsError> decode_tile_into(const CompressedImageTable& table, const TileGrid& grid,
                                                const ImageSpec& spec, std::optional<std::int64_t> blank,
                                                std::uint64_t tile, std::span<std::byte> image) {
    const TilePlace place = place_tile(grid, tile);
    // Tested before decoding, so a damaged tile outside the kept planes does not fail the image.
    if (!is_kept(place, spec)) return {};
    std::uint64_t pixels = 1;
    for (std::uint64_t extent : place.extent)
        VANTU_RETURN_IF(__builtin_mul_overflow(pixels, extent, &pixels), FitsError::malformed("implausible tile size"));
    const TileValues values = VANTU_TRY(decode_compressed_tile(table, tile, pixels, blank));

    const std::uint64_t sample_bytes = static_cast<std::uint64_t>(std::abs(table.zbitpix) / 8);
    const std::uint64_t start_1 = place.start[0], extent_1 = place.extent[0];
    // Axes the image lacks act as a single position: start 0, extent 1.
    const std::uint64_t start_2 = place.start.size() > 1 ? place.start[1] : 0;
    const std::uint64_t extent_2 = place.extent.size() > 1 ? place.extent[1] : 1;
    const std::uint64_t start_3 = place.start.size() > 2 ? place.start[2] : 0;
    const std::uint64_t extent_3 = place.extent.size() > 2 ? place.extent[2] : 1;
    // A deep tile can reach past the last kept plane. With 3 planes kept, a tile that starts at
    // plane 2 and is 4 deep copies min(4, 3 - 2) = 1 plane.
    const std::uint64_t planes = std::min(extent_3, static_cast<std::uint64_t>(spec.planes) - start_3);
    for (std::uint64_t p = 0; p < planes; ++p) {
        for (std::uint64_t y = 0; y < extent_2; ++y) {
            // Index of the row's first value within the tile, which is packed by its own, possibly
            // cut, extents.
            const std::uint64_t first = (p * extent_2 + y) * extent_1;
            // Byte offset of the same row in the image. For a tile starting at (768, 256) in a
            // 16-bit image 1000 wide, the first row goes to (256 × 1000 + 768) × 2 = 513536.
            const std::uint64_t at = (((start_3 + p) * spec.height + start_2 + y) * spec.width + start_1) * sample_bytes;
            const bool written = write_tile_values(values, static_cast<std::size_t>(first), static_cast<std::size_t>(extent_1),
                                                   table.zbitpix, image.subspan(static_cast<std::size_t>(at)));
            // The values can be of a kind that the sample type cannot take; the sign of `zbitpix`
            // picks the message that fits.
            VANTU_RETURN_IF(!written, FitsError::malformed(table.zbitpix > 0 ? "integer image tile holds floating-point data"
                                                                             : "floating-point tile holds integers but no ZSCALE to restore them"));
        }
    }
    return {};
}

}  // namespace

// Checks run from cheap to costly: keywords, file size, table read, grid, plausible image size,
// and only then the image allocation and decoding. When several things are wrong, this order
// decides which error the caller sees.
std::expected<base::Buffer<std::byte>, FitsError> read_compressed_image(std::span<const FitsCard> table_cards,
                                                                        const platform::ReadableFile& file,
                                                                        std::uint64_t data_offset,
                                                                        const ImageSpec& spec,
                                                                        std::optional<std::int64_t> blank) {
    std::uint64_t table_size = 0;
    CompressedImageTable table = VANTU_TRY(describe_table(table_cards, table_size));

    // The table must be in the file before its buffer is allocated.
    const std::uint64_t file_size = VANTU_TRY(io_result(file.size()));
    // Compared by subtraction because `data_offset + table_size` could wrap around; the first test
    // keeps the difference from going below zero.
    VANTU_RETURN_IF(data_offset > file_size || file_size - data_offset < table_size,
                    FitsError::malformed("data runs past EOF"));
    auto buffer = base::Buffer<std::byte>::allocate(static_cast<std::size_t>(table_size));
    VANTU_RETURN_IF(!buffer, FitsError::malformed("table buffer allocation failed"));
    table.table = std::move(*buffer);
    const std::size_t got = VANTU_TRY(io_result(file.read_at(data_offset, table.table.span())));
    // A read can still come up short after the size check, for instance if the file shrinks in
    // between.
    VANTU_RETURN_IF(got < table.table.size(), FitsError::malformed("data runs past EOF"));

    const TileGrid grid = VANTU_TRY(tile_grid(table_cards));
    // Each tile needs its own row; surplus rows are ignored.
    VANTU_RETURN_IF(table.row_count < grid.tile_count,
                    FitsError::malformed("compressed image has fewer tiles than its size needs"));
    const std::uint64_t image_bytes = stored_byte_count(spec);
    // A small table that claims a huge image is refused before memory is set aside for it. Images
    // up to `kUncheckedImageBytes` skip the test, and dividing the image size avoids overflow in
    // multiplying the table size.
    VANTU_RETURN_IF(image_bytes > kUncheckedImageBytes && image_bytes / kMaxTileExpansion > table_size,
                    FitsError::malformed("compressed image is implausibly large for its table"));
    auto image = base::Buffer<std::byte>::allocate(static_cast<std::size_t>(image_bytes));
    VANTU_RETURN_IF(!image, FitsError::malformed("pixel buffer allocation failed"));
    // Any byte that no tile writes reads as zero.
    std::memset(image->data(), 0, image->size());

    // Tiles decode in parallel into disjoint parts of the image; the first failing tile in
    // table order decides the error.
    std::mutex failure_mutex;
    // One past the last tile, so whichever tile fails first is lower and gets recorded.
    std::uint64_t failed_tile = grid.tile_count;
    std::optional<FitsError> failure;
    platform::parallel_for(static_cast<std::size_t>(grid.tile_count), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t tile = begin; tile < end; ++tile) {
            auto done = decode_tile_into(table, grid, spec, blank, tile, image->span());
            // A failure does not stop the loop: the remaining tiles still run, so the lowest
            // failing tile is found however the threads are timed. Successful tiles never take the
            // lock.
            if (done) continue;
            const std::lock_guard lock(failure_mutex);
            if (tile < failed_tile) {
                failed_tile = tile;
                failure = std::move(done.error());
            }
        }
    });
    // Read without the lock, which relies on `parallel_for` returning only once all ranges are
    // done. On failure the partly filled image is discarded.
    if (failure) return std::unexpected(std::move(*failure));
    return std::move(*image);
}

}  // namespace vantu::fits
