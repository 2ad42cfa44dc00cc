/*
 * Converts between raw big-endian tile bytes and vectors of 64-bit integers, floats or doubles.
 * The sample width is not passed in when decoding but worked out from the byte length and the
 * pixel count, so a length that does not divide evenly is an error. Writing goes the other way:
 * ZBITPIX sets the width and kind, and the values must already be of that kind.
 */
#include "fits/tile_samples.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/result.hpp"
#include "fits/big_endian.hpp"

namespace vantu::fits {

namespace {

template <std::size_t Size>
using UnsignedOfSize = std::conditional_t<Size == 1, std::uint8_t,
                       std::conditional_t<Size == 2, std::uint16_t,
                       std::conditional_t<Size == 4, std::uint32_t, std::uint64_t>>>;

// Each big-endian sample read as `Stored`, then converted to `Out`.
template <class Out, class Stored>
std::vector<Out> load_all(std::span<const std::byte> bytes, std::size_t count) {
    using Word = UnsignedOfSize<sizeof(Stored)>;
    std::vector<Out> values(count);
    // The word is loaded as unsigned and its bits are then reinterpreted, so FF FE read as int16
    // gives -2 and keeps its sign when widened. The caller ensures that the bytes hold count whole
    // samples.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<Out>(std::bit_cast<Stored>(load_big_endian<Word>(bytes.data() + i * sizeof(Word))));
    return values;
}

std::size_t element_size(char element) {
    switch (element) {
        case 'B': return 1;
        case 'I': return 2;
        case 'J': case 'E': return 4;
        case 'K': case 'D': return 8;
    }
    return 0;
}

}  // namespace

std::expected<TileValues, FitsError> tile_bytes_to_values(std::span<const std::byte> bytes, std::uint64_t count,
                                                          bool as_float) {
    // The zero test must come first, as it guards the remainder. Ten bytes for 4 pixels are
    // refused here, while no bytes for 4 pixels pass with width 0 and are refused after the
    // switch.
    VANTU_RETURN_IF(count == 0 || bytes.size() % count != 0,
                    FitsError::malformed("tile size does not match its pixel count"));
    const std::uint64_t width = bytes.size() / count;
    const auto n = static_cast<std::size_t>(count);
    switch (width) {
        // One- and two-byte samples have no float form here, so they become integers even when
        // as_float is set.
        case 1: return TileValues(load_all<std::int64_t, std::uint8_t>(bytes, n));
        case 2: return TileValues(load_all<std::int64_t, std::int16_t>(bytes, n));
        case 4:
            if (as_float) return TileValues(load_all<float, float>(bytes, n));
            return TileValues(load_all<std::int64_t, std::int32_t>(bytes, n));
        case 8:
            if (as_float) return TileValues(load_all<double, double>(bytes, n));
            return TileValues(load_all<std::int64_t, std::int64_t>(bytes, n));
    }
    return std::unexpected(FitsError::malformed("tile holds " + std::to_string(width) + "-byte samples"));
}

std::vector<std::byte> unshuffle_bytes(std::span<const std::byte> bytes, std::size_t width) {
    if (width < 2) return {bytes.begin(), bytes.end()};
    const std::size_t samples = bytes.size() / width;
    // Bytes left over after the last whole sample are dropped: 9 bytes at width 4 give two samples
    // and 8 bytes.
    std::vector<std::byte> out(samples * width);
    // Byte i of sample j lies in the i-th run of the input. With width 2 and three samples, a1 b1
    // c1 a2 b2 c2 becomes a1 a2 b1 b2 c1 c2.
    for (std::size_t i = 0; i < width; ++i)
        for (std::size_t j = 0; j < samples; ++j) out[j * width + i] = bytes[i * samples + j];
    return out;
}

std::expected<TileValues, FitsError> uncompressed_tile_values(std::span<const std::byte> bytes, char element,
                                                              std::uint64_t count) {
    const std::size_t size = element_size(element);
    std::uint64_t expected_bytes;
    // The length is checked against the declared type because the conversion below infers the
    // width: 200 bytes of J for 100 pixels would otherwise be read as 16-bit samples. An unknown
    // letter has size 0 and goes on to the final error.
    if (size != 0 && (__builtin_mul_overflow(count, size, &expected_bytes) || expected_bytes != bytes.size()))
        return std::unexpected(FitsError::malformed("tile size does not match its pixel count"));
    switch (element) {
        case 'B': case 'I': case 'J': case 'K': return tile_bytes_to_values(bytes, count, false);
        case 'D': case 'E': return tile_bytes_to_values(bytes, count, true);
    }
    return std::unexpected(FitsError::malformed("unsupported UNCOMPRESSED_DATA type"));
}

bool write_tile_values(const TileValues& values, std::size_t first, std::size_t count, int zbitpix,
                       std::span<std::byte> destination) {
    // Both 32 and -32 give 4 bytes. ZBITPIX must not be 0, since the width divides the destination
    // length below.
    const std::size_t width = static_cast<std::size_t>(zbitpix < 0 ? -zbitpix : zbitpix) / 8;
    // A partly fitting sample is left out: 10 bytes at width 4 take two. The clamp covers the
    // destination alone, so the caller must keep first + count within the values.
    count = std::min(count, destination.size() / width);
    std::byte* out = destination.data();
    if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&values)) {
        if (zbitpix < 0) return false;
        const std::int64_t* in = integers->data() + first;
        for (std::size_t i = 0; i < count; ++i) {
            // Going through unsigned makes the narrowing keep the low bits: 300 written as 8 bits
            // is 44, and -1 is 255.
            const auto v = static_cast<std::uint64_t>(in[i]);
            switch (zbitpix) {
                case 8: out[i] = static_cast<std::byte>(v); break;
                case 16: store_big_endian(static_cast<std::uint16_t>(v), out + 2 * i); break;
                case 32: store_big_endian(static_cast<std::uint32_t>(v), out + 4 * i); break;
                default: store_big_endian(v, out + 8 * i); break;
            }
        }
        return true;
    }
    if (zbitpix > 0) return false;
    const auto store_floats = [&](const auto& floats) {
        const auto* in = floats.data() + first;
        for (std::size_t i = 0; i < count; ++i) {
            if (zbitpix == -32)
                store_big_endian(std::bit_cast<std::uint32_t>(static_cast<float>(in[i])), out + 4 * i);
            else
                store_big_endian(std::bit_cast<std::uint64_t>(static_cast<double>(in[i])), out + 8 * i);
        }
    };
    if (const auto* floats = std::get_if<std::vector<float>>(&values)) store_floats(*floats);
    else store_floats(std::get<std::vector<double>>(values));
    return true;
}

}  // namespace vantu::fits
