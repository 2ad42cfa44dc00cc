/*
 * Turns one table row of a tile-compressed image into pixel values. The row's descriptor is
 * bounds-checked and leads to the compressed bytes, the table's codec decodes them, and the
 * outcome depends on the kind of values: floats are returned as they are, integers of a quantized
 * image are scaled back to floats, and integers of an integer image have their null value
 * translated. An empty compressed array takes a separate route through the fall-back columns and
 * skips those last steps. Sizes and offsets read from the table are checked before memory is read
 * or allocated from them.
 */
#include "fits/tile_decode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "base/float_text.hpp"
#include "base/result.hpp"
#include "base/white_space.hpp"
#include "fits/big_endian.hpp"
#include "fits/dither_table.hpp"
#include "fits/fits_nan.hpp"
#include "fits/inflate_tile.hpp"
#include "fits/plio_decode.hpp"
#include "fits/rice_decode.hpp"
#include "fits/tile_samples.hpp"

namespace vantu::fits {

namespace {

// Under SubtractiveDither2 this quantized value stands for an exact 0.0, so it bypasses the scale
// and zero point.
constexpr std::int64_t kDitherZeroValue = -2147483646;

// No codec of the convention gets near this many pixels per compressed byte (deflate tops out
// near 1032, Rice with 32-pixel blocks at 85, PLIO at 2048 per run word), so a larger claim
// is refused before the tile's values are allocated. Small tiles are never refused.
constexpr std::uint64_t kMaxPixelsPerByte = 4096;
constexpr std::uint64_t kUncheckedTilePixels = std::uint64_t{1} << 20;

std::expected<void, FitsError> check_tile_plausible(std::uint64_t count, std::size_t compressed_bytes) {
    // The division rounds down and equality is refused: 2097152 pixels give 512, so the tile needs
    // at least 513 compressed bytes. Dividing the count, rather than multiplying the byte length,
    // also rules out overflow.
    VANTU_RETURN_IF(count > kUncheckedTilePixels && count / kMaxPixelsPerByte >= compressed_bytes,
                    FitsError::malformed("implausible tile size"));
    return {};
}

// Bytes per element of a table type letter; P and Q are the descriptors themselves, two 32-bit or
// two 64-bit numbers. Zero marks an unknown letter, and callers must refuse it before using the
// size.
std::size_t element_size(char letter) {
    switch (letter) {
        case 'A': case 'B': case 'L': return 1;
        case 'I': return 2;
        case 'E': case 'J': return 4;
        case 'C': case 'D': case 'K': case 'P': return 8;
        case 'M': case 'Q': return 16;
    }
    return 0;
}

// Start of `column`'s field in `row` when `width` bytes of it lie in the table.
std::optional<std::size_t> field_position(const CompressedImageTable& table, const TableColumn& column,
                                          std::uint64_t row, std::size_t width) {
    std::uint64_t position, end;
    // Each step is checked for overflow, because a wrapped sum could land below the table size and
    // pass the last test. Row 3 of 20-byte rows with offset 4 and width 8 gives position 64 and
    // end 72.
    if (__builtin_mul_overflow(row, table.row_length, &position) ||
        __builtin_add_overflow(position, column.offset, &position) ||
        __builtin_add_overflow(position, width, &end) || end > table.table.size())
        return std::nullopt;
    return static_cast<std::size_t>(position);
}

std::int64_t truncate_saturating(double value) {
    // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
    // settled before the cast.
    if (std::isnan(value)) return 0;
    // This is 2^63. The largest int64 has no exact double, so the upper test compares with 2^63
    // itself and includes equality.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Reads one big-endian number. B is unsigned and I, J and K are signed; a K value beyond 2^53 is
// rounded to the nearest double. The default branch reads eight bytes as a double, so the caller
// must have limited the type to the numeric letters first.
double field_value(const std::byte* field, char type) {
    switch (type) {
        case 'B': return std::to_integer<std::uint8_t>(*field);
        case 'I': return std::bit_cast<std::int16_t>(load_big_endian<std::uint16_t>(field));
        case 'J': return std::bit_cast<std::int32_t>(load_big_endian<std::uint32_t>(field));
        case 'K': return static_cast<double>(std::bit_cast<std::int64_t>(load_big_endian<std::uint64_t>(field)));
        case 'E': return std::bit_cast<float>(load_big_endian<std::uint32_t>(field));
        default: return std::bit_cast<double>(load_big_endian<std::uint64_t>(field));
    }
}

// The tile's null value: its ZBLANK column entry, else a numeric ZBLANK card, else BLANK.
std::expected<std::optional<std::int64_t>, FitsError> tile_null_value(const CompressedImageTable& table,
                                                                      std::uint64_t tile,
                                                                      std::optional<std::int64_t> blank) {
    if (table.zblank_column) {
        const auto value = VANTU_TRY(tile_scalar(table, &*table.zblank_column, tile, "ZBLANK"));
        // With a column, tile_scalar returns either an error or a number, so the optional holds a
        // value here.
        return truncate_saturating(*value);
    }
    if (const FitsCard* card = find_card(table.table_cards, "ZBLANK")) {
        // A ZBLANK card that is neither an integer nor a real falls through to BLANK.
        if (const auto* integer = card->value.as_integer()) return *integer;
        if (const auto* real = card->value.as_float()) return truncate_saturating(*real);
    }
    return blank;
}

// A scale is what marks a floating-point image as quantized; a zero point alone does not count.
bool is_quantized(const CompressedImageTable& table) {
    return table.zbitpix < 0 && (table.zscale_column || find_card(table.table_cards, "ZSCALE") != nullptr);
}

std::expected<TileValues, FitsError> decode_codec(const CompressedImageTable& table, const HeapArray& array,
                                                  std::uint64_t count) {
    // Without a scale, the decompressed bytes of a floating-point image are the floats themselves
    // rather than integers to be restored.
    const bool raw_float = table.zbitpix < 0 && !is_quantized(table);
    switch (table.codec) {
        case TileCodec::Rice:
            return TileValues(VANTU_TRY(rice_decode(array.bytes, count, table.rice_block_size,
                                                    static_cast<int>(table.rice_bytes_per_pixel))));
        case TileCodec::Gzip1: {
            const auto bytes = VANTU_TRY(inflate_tile(array.bytes, count));
            return tile_bytes_to_values(bytes, count, raw_float);
        }
        case TileCodec::Gzip2: {
            const auto bytes = VANTU_TRY(inflate_tile(array.bytes, count));
            // The sample width follows from the inflated length: 400 bytes for 100 pixels means
            // 4-byte samples. The max keeps a zero count from dividing by zero, and
            // tile_bytes_to_values then refuses that count.
            const auto unshuffled = unshuffle_bytes(bytes, static_cast<std::size_t>(bytes.size() / std::max<std::uint64_t>(count, 1)));
            return tile_bytes_to_values(unshuffled, count, raw_float);
        }
        case TileCodec::Plio: {
            VANTU_RETURN_IF(array.element_size != 2, FitsError::malformed("PLIO_1 data must be 16-bit words"));
            std::vector<std::int16_t> words(array.bytes.size() / 2);
            for (std::size_t i = 0; i < words.size(); ++i)
                words[i] = std::bit_cast<std::int16_t>(load_big_endian<std::uint16_t>(array.bytes.data() + 2 * i));
            return TileValues(VANTU_TRY(plio_decode(words, count)));
        }
        case TileCodec::NoCompress: return tile_bytes_to_values(array.bytes, count, raw_float);
    }
    std::abort();  // every codec is handled above
}

// A tile with an empty compressed array, from GZIP_COMPRESSED_DATA or UNCOMPRESSED_DATA as
// stored: neither null values nor quantization apply.
std::expected<TileValues, FitsError> decode_fallback(const CompressedImageTable& table, std::uint64_t tile,
                                                     std::uint64_t count) {
    // The gzip column wins when both fall-back columns exist. Its plausibility check comes before
    // inflating, so a huge pixel count with few bytes behind it is refused early.
    if (table.gzip_column) {
        const HeapArray array = VANTU_TRY(read_heap_array(table, *table.gzip_column, tile));
        VANTU_TRY(check_tile_plausible(count, array.bytes.size()));
        const auto bytes = VANTU_TRY(inflate_tile(array.bytes, count));
        return tile_bytes_to_values(bytes, count, table.zbitpix < 0);
    }
    if (table.uncompressed_column) {
        const HeapArray array = VANTU_TRY(read_heap_array(table, *table.uncompressed_column, tile));
        // No plausibility check is needed here, because the array length must equal the pixel
        // count times the element size.
        return uncompressed_tile_values(array.bytes, table.uncompressed_column->element, count);
    }
    // Rows count from zero in the code, and the message numbers them from one.
    return std::unexpected(FitsError::malformed("tile " + std::to_string(tile + 1) + " holds no data"));
}

}  // namespace

std::expected<HeapArray, FitsError> read_heap_array(const CompressedImageTable& table, const TableColumn& column,
                                                    std::uint64_t row) {
    // A Q descriptor holds a 64-bit count and offset, 16 bytes together; other types are read as
    // P, with two 32-bit numbers in 8 bytes.
    const bool wide = column.type == 'Q';
    const auto position = field_position(table, column, row, wide ? 16 : 8);
    VANTU_RETURN_IF(!position, FitsError::malformed("table row runs past its data"));
    const std::byte* descriptor = table.table.data() + *position;
    const std::int64_t count = wide ? std::bit_cast<std::int64_t>(load_big_endian<std::uint64_t>(descriptor))
                                    : std::bit_cast<std::int32_t>(load_big_endian<std::uint32_t>(descriptor));
    const std::int64_t offset = wide ? std::bit_cast<std::int64_t>(load_big_endian<std::uint64_t>(descriptor + 8))
                                     : std::bit_cast<std::int32_t>(load_big_endian<std::uint32_t>(descriptor + 4));
    const std::size_t size = element_size(column.element);
    VANTU_RETURN_IF(size == 0, FitsError::malformed("invalid array type"));
    std::uint64_t start, length, end;
    // The sign tests come first, since a negative number cast to unsigned would become a huge one.
    // The offset is relative to the heap: count 100 of 2-byte elements at offset 50, with the heap
    // at 1000, gives start 1050, length 200 and end 1250.
    VANTU_RETURN_IF(count < 0 || offset < 0 ||
                        __builtin_add_overflow(static_cast<std::uint64_t>(offset), table.heap_offset, &start) ||
                        __builtin_mul_overflow(static_cast<std::uint64_t>(count), size, &length) ||
                        __builtin_add_overflow(start, length, &end),
                    FitsError::malformed("invalid heap descriptor"));
    VANTU_RETURN_IF(end > table.table.size(), FitsError::malformed("heap descriptor runs past the heap"));
    // The span borrows the table's bytes, so it must not outlive the table.
    return HeapArray{table.table.span().subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)), size};
}

std::expected<std::optional<double>, FitsError> tile_scalar(const CompressedImageTable& table,
                                                            const TableColumn* column, std::uint64_t row,
                                                            std::string_view keyword) {
    if (column == nullptr) {
        const FitsCard* card = find_card(table.table_cards, keyword);
        if (card == nullptr) return std::nullopt;
        if (const std::string* text = card->value.as_string()) return base::parse_float_text(base::trim_white_space(*text));
        if (const double* real = card->value.as_float()) return *real;
        if (const std::int64_t* integer = card->value.as_integer()) return static_cast<double>(*integer);
        return std::nullopt;
    }
    const std::size_t width = element_size(column->type);
    VANTU_RETURN_IF(width == 0, FitsError::malformed("invalid column type"));
    const auto position = field_position(table, *column, row, width);
    VANTU_RETURN_IF(!position, FitsError::malformed("table row runs past its data"));
    // Letters such as A, C or P have a known width but no single number to give, and field_value
    // would read them as a double.
    static constexpr std::string_view kNumeric = "BIJKED";
    VANTU_RETURN_IF(kNumeric.find(column->type) == std::string_view::npos,
                    FitsError::malformed("unsupported " + std::string(keyword) + " column type"));
    return field_value(table.table.data() + *position, column->type);
}

TileValues unquantize_tile(const CompressedImageTable& table, std::uint64_t tile, std::span<const std::int64_t> values,
                           double scale, double zero, std::optional<std::int64_t> null_value) {
    const auto& dither = dither_table();
    const bool dithered = table.quantize != QuantizeMode::None;
    // (t + ZDITHER0 - 1) mod 10000, in wrapping 64-bit arithmetic.
    const auto seed = static_cast<std::int64_t>(tile + static_cast<std::uint64_t>(table.zdither0) - 1);
    int i0 = static_cast<int>(seed % kDitherTableSize);
    // The remainder takes the sign of the seed, so a seed of -1 gives -1 here and becomes the last
    // table index.
    if (i0 < 0) i0 += kDitherTableSize;
    // The seed index does not pick the first dither value directly; its table entry picks the
    // place to start: an entry of 0.5 starts at index 250.
    const auto first_of = [&](int index) { return static_cast<int>(dither[index] * 500.0f); };
    int k = first_of(i0);

    // Restores one pixel and moves the dither position on by one. The position is shared between
    // calls, so this must run exactly once per pixel and in pixel order.
    const auto restore = [&](std::int64_t v) {
        double x;
        if (!dithered)
            x = static_cast<double>(v) * scale + zero;
        else if (table.quantize == QuantizeMode::SubtractiveDither2 && v == kDitherZeroValue)
            x = 0.0;
        else
            x = (static_cast<double>(v) - static_cast<double>(dither[k]) + 0.5) * scale + zero;
        // Nulls and exact zeros also use up a dither value; skipping them would shift the dither
        // of the pixels that follow.
        if (dithered) {
            // At the end of the table the walk does not restart at zero: the seed index moves to
            // its next entry, which gives a new starting place.
            if (k == kDitherTableSize - 1) {
                i0 = (i0 + 1) % kDitherTableSize;
                k = first_of(i0);
            } else {
                ++k;
            }
        }
        // The null test compares the stored integer, before scaling, and overrides the exact zero
        // case too.
        return null_value && v == *null_value ? kNanF64 : x;
    };
    if (table.zbitpix == -32) {
        std::vector<float> out(values.size());
        // The arithmetic is done in double and rounded once to float at the end.
        for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(restore(values[i]));
        return out;
    }
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = restore(values[i]);
    return out;
}

std::expected<TileValues, FitsError> decode_compressed_tile(const CompressedImageTable& table, std::uint64_t tile,
                                                            std::uint64_t count, std::optional<std::int64_t> blank) {
    const HeapArray array = VANTU_TRY(read_heap_array(table, table.compressed_column, tile));
    // This must come before the plausibility check, which would refuse a large tile with zero
    // compressed bytes even though a fall-back column may hold it.
    if (array.bytes.empty()) return decode_fallback(table, tile, count);
    VANTU_TRY(check_tile_plausible(count, array.bytes.size()));

    TileValues values = VANTU_TRY(decode_codec(table, array, count));
    const auto null_value = VANTU_TRY(tile_null_value(table, tile, blank));
    auto* integers = std::get_if<std::vector<std::int64_t>>(&values);
    // Floats out of the codec are final: they get neither scaling nor null replacement, since
    // their nulls are not marked by an integer.
    if (integers == nullptr) {
        VANTU_RETURN_IF(table.zbitpix >= 0, FitsError::malformed("integer image tile holds floating-point data"));
        return values;
    }
    if (is_quantized(table)) {
        const auto scale = VANTU_TRY(tile_scalar(table, table.zscale_column ? &*table.zscale_column : nullptr, tile, "ZSCALE"));
        const auto zero = VANTU_TRY(tile_scalar(table, table.zzero_column ? &*table.zzero_column : nullptr, tile, "ZZERO"));
        // Without a value, scale 1 and zero 0 leave the integers unchanged apart from dithering.
        return unquantize_tile(table, tile, *integers, scale.value_or(1.0), zero.value_or(0.0), null_value);
    }
    VANTU_RETURN_IF(table.zbitpix < 0,
                    FitsError::malformed("floating-point tile holds integers but no ZSCALE to restore them"));
    // The caller knows the header's BLANK, so pixels holding a different table null are rewritten
    // to it: with ZBLANK -99 and BLANK -1, each -99 becomes -1. Without a BLANK the integers stay
    // as decoded.
    if (blank && null_value && *null_value != *blank)
        std::ranges::replace(*integers, *null_value, *blank);
    return values;
}

}  // namespace vantu::fits
