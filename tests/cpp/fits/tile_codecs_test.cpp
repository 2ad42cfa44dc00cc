/*
 * Feeds small hand-built inputs to the tile decoders and checks the exact values or error texts
 * that come back. It covers PLIO line lists, Rice bit streams, byte unshuffling, conversion
 * between big-endian bytes and values, dithered dequantisation and per-tile scalars taken from
 * header cards. The inputs are short enough to trace by hand. Decoders return a result that holds
 * either values or an error, so truncated input must surface as an error, not as partial output.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "fits/compressed_table.hpp"
#include "fits/dither_table.hpp"
#include "fits/plio_decode.hpp"
#include "fits/rice_decode.hpp"
#include "fits/tile_decode.hpp"
#include "fits/tile_samples.hpp"

namespace vantu::fits {
namespace {

// Takes ints because integer literals do not convert to std::byte by themselves; each value keeps
// its low 8 bits.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

TEST(Plio, HeaderFormsAndInstructions) {
    // Short header: length in word 2, instructions from word 3. Set pv to 9 (opcode 1 with
    // the high part in the next word), a run of 2 at pv (opcode 4), skip 1 (opcode 0), then
    // pv + 1 written once (opcode 6).
    const std::vector<std::int16_t> short_form = {0, 0, 8, 1 * 4096 + 9, 0, 4 * 4096 + 2, 0 * 4096 + 1, 6 * 4096 + 1};
    // The instructions cover four pixels, 9 9 0 10, and the line is filled with zeros up to the
    // requested six.
    EXPECT_EQ(*plio_decode(short_form, 6), (std::vector<std::int64_t>{9, 9, 0, 10, 0, 0}));
    // Long header: word 2 is 0, the length is words 4 × 32768 + 3, instructions start at word 1.
    const std::vector<std::int16_t> long_form = {0, 7, 0, 9, 0, 0, 0, 5 * 4096 + 3, 3 * 4096 + 0};
    // Opcode 5 with operand 3 advances three pixels but sets only the last. The value written is 1
    // because pv starts at 1 and nothing has changed it yet.
    EXPECT_EQ(*plio_decode(long_form, 4), (std::vector<std::int64_t>{0, 0, 1, 0}));
    // Too short even to hold the length in word 2.
    EXPECT_EQ(plio_decode(std::vector<std::int16_t>{0, 0}, 4).error().text(), "malformed FITS: PLIO line list ends early");
    // The long header claims 20 words where 5 are present; the case after it claims 5 where 4 are
    // present, and its opcode 1 lacks the word with the high part.
    EXPECT_EQ(plio_decode(std::vector<std::int16_t>{0, 3, 0, 20, 0}, 40).error().text(),
              "malformed FITS: PLIO line list ends early");
    EXPECT_EQ(plio_decode(std::vector<std::int16_t>{0, 0, 5, 1 * 4096}, 4).error().text(),
              "malformed FITS: PLIO line list ends early");
}

TEST(Rice, BlocksOfEveryKind) {
    // 2 bytes per pixel, block size 2: start value 0x7FFF, then block 1 with fs = 0 (code 1)
    // differences +1, -1 as mapped values 2, 1 (unary: "001", "01"), block 2 with code 0.
    // Bits: 0001 001 01 0000 -> 00010010 10000000.
    const auto stream = bytes({0x7F, 0xFF, 0x12, 0x80});
    // Differences wrap at 16 bits: 32767 + 1 becomes -32768, and -1 then leads back to 32767. Code
    // 0 means a block of zero differences, so the last value repeats.
    EXPECT_EQ(*rice_decode(stream, 4, 2, 2), (std::vector<std::int64_t>{-32768, 32767, 32767, 32767}));
    // A fifth pixel needs a third block, but only 3 of the 16 bits after the start value remain
    // and a block code takes 4.
    EXPECT_EQ(rice_decode(stream, 5, 2, 2).error().text(), "malformed FITS: Rice tile ends early");
    // One byte cannot hold the 2-byte start value.
    EXPECT_EQ(rice_decode(bytes({0x01}), 1, 32, 2).error().text(), "malformed FITS: Rice tile ends early");
    // 1 byte per pixel, raw block (code fs_max + 1 = 7, "111"), two 8-bit differences 3 and 4.
    // From 10: +(-2) -> 8, then +2 -> 10. Bits: 111 00000011 00000100 -> 11100000 01100000 100.....
    EXPECT_EQ(*rice_decode(bytes({10, 0xE0, 0x60, 0x80}), 2, 32, 1), (std::vector<std::int64_t>{8, 10}));
}

TEST(TileSamples, UnshuffleAndWidths) {
    // The input holds the first bytes of all elements, then the second bytes, so element 0 is made
    // of bytes 1 and 5.
    EXPECT_EQ(unshuffle_bytes(bytes({1, 2, 3, 4, 5, 6, 7, 8}), 2), bytes({1, 5, 2, 6, 3, 7, 4, 8}));
    // Five bytes make two whole elements of width 2; the odd byte at the end is dropped.
    EXPECT_EQ(unshuffle_bytes(bytes({1, 2, 3, 4, 5}), 2), bytes({1, 3, 2, 4}));
    EXPECT_EQ(unshuffle_bytes(bytes({1, 2, 3}), 1), bytes({1, 2, 3}));
    // No width is passed: 4 bytes for 2 values means 2 bytes each, read as signed big-endian, so
    // FF FE is -2.
    const auto values = tile_bytes_to_values(bytes({0xFF, 0xFE, 0x00, 0x02}), 2, false);
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(*values), (std::vector<std::int64_t>{-2, 2}));
    // A count of zero has to be refused, since no width can be derived from it.
    EXPECT_EQ(tile_bytes_to_values(bytes({0, 0, 0}), 0, false).error().text(),
              "malformed FITS: tile size does not match its pixel count");
}

TEST(TileSamples, WritesWrapAndStayInTheBuffer) {
    std::vector<std::byte> out(3, std::byte{0xAA});
    // 300 wraps to 300 - 256 = 44 and -1 to 0xFF. The fourth value has no room in the 3-byte
    // buffer and is left out, yet the call succeeds.
    ASSERT_TRUE(write_tile_values(TileValues(std::vector<std::int64_t>{300, -1, 7, 9}), 0, 4, 8, out));
    EXPECT_EQ(out, bytes({44, 0xFF, 7}));
    std::vector<std::byte> wide(8);
    // 1e300 is beyond the range of float and becomes infinity. The bytes are stored big-endian,
    // hence the swap before comparing.
    ASSERT_TRUE(write_tile_values(TileValues(std::vector<double>{1e300}), 0, 1, -32, wide));
    float first;
    std::memcpy(&first, wide.data(), 4);
    EXPECT_EQ(std::byteswap(std::bit_cast<std::uint32_t>(first)), std::bit_cast<std::uint32_t>(INFINITY));
    // Floating-point values are not converted to an integer BITPIX; the call fails instead.
    EXPECT_FALSE(write_tile_values(TileValues(std::vector<float>{1.0f}), 0, 1, 16, wide));
}

TEST(Dither, TableAndTileSeeds) {
    const auto& table = dither_table();
    // First step of the multiplicative generator with factor 16807, modulus 2^31 - 1 and seed 1.
    EXPECT_FLOAT_EQ(table[0], static_cast<float>(16807.0 / 2147483647.0));
    CompressedImageTable description;
    description.zbitpix = -64;
    description.quantize = QuantizeMode::SubtractiveDither1;
    const std::vector<std::int64_t> values = {0, 0, -2147483646};
    // Tile 0 with ZDITHER0 = 1 starts at entry 0, whose first offset is trunc(table[0] × 500) = 0.
    auto restored = std::get<std::vector<double>>(unquantize_tile(description, 0, values, 1.0, 0.0, std::nullopt));
    // Restoring computes (value - offset + 0.5) * scale + zero, so a stored 0 with scale 1 and
    // zero 0 leaves 0.5 - offset. The next pixel takes the next table entry.
    EXPECT_EQ(restored[0], 0.5 - static_cast<double>(table[0]));
    EXPECT_EQ(restored[1], 0.5 - static_cast<double>(table[1]));
    description.quantize = QuantizeMode::SubtractiveDither2;
    // Stored zeros now match the blank value and become NaN, while -2147483646 is the reserved
    // code that this mode restores as exactly 0.0, without dither.
    restored = std::get<std::vector<double>>(unquantize_tile(description, 0, values, 1.0, 0.0, std::int64_t{0}));
    EXPECT_TRUE(std::isnan(restored[0]));
    EXPECT_EQ(restored[2], 0.0);
    // ZDITHER0 = 0 makes tile 0 start at entry 9999.
    description.zdither0 = 0;
    // Entry 9999 only selects where to start; the offset subtracted from the first pixel is
    // table[k].
    const int k = static_cast<int>(table[9999] * 500.0f);
    restored = std::get<std::vector<double>>(unquantize_tile(description, 0, values, 2.0, 1.0, std::nullopt));
    EXPECT_EQ(restored[0], (0.5 - static_cast<double>(table[k])) * 2.0 + 1.0);
}

TEST(TileScalar, CardsGiveNumbersOnlyInDecimalForms) {
    const std::vector<FitsCard> cards = {{"ZSCALE", FitsValue::string(" 0.5 ")}, {"ZZERO", FitsValue::string("0.5D0")},
                                         {"ZBLANK", FitsValue::integer(3)}, {"ZDITHER0", FitsValue::logical(true)}};
    CompressedImageTable description;
    description.table_cards = cards;
    // Blanks around the number are accepted, but a D exponent is not. An unusable or missing card
    // yields an empty optional inside a successful result, so the outer dereference stays valid.
    EXPECT_EQ(*tile_scalar(description, nullptr, 0, "ZSCALE"), 0.5);
    EXPECT_EQ(*tile_scalar(description, nullptr, 0, "ZZERO"), std::nullopt);
    EXPECT_EQ(*tile_scalar(description, nullptr, 0, "ZBLANK"), 3.0);
    EXPECT_EQ(*tile_scalar(description, nullptr, 0, "ZDITHER0"), std::nullopt);
    EXPECT_EQ(*tile_scalar(description, nullptr, 0, "MISSING"), std::nullopt);
}

}  // namespace
}  // namespace vantu::fits
