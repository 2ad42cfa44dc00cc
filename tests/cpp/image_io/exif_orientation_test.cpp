/*
 * Builds minimal TIFF blocks in memory and checks which orientation, if any, is read from them.
 * Valid blocks vary byte order, value type and an optional Exif prefix; broken ones are made by
 * patching or cutting a valid block.
 */
#include "image_io/exif_orientation.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace vantu::image_io {
namespace {

// A TIFF block with one IFD0 entry (tag, type, value) in the given byte order.
std::string tiff_block(bool big_endian, std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    // The explicit length keeps the NUL byte, at which a plain literal conversion would stop or
    // cut short.
    std::string out = big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    const auto put = [&](std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (big_endian ? width - 1 - i : i);
            out += static_cast<char>((v >> shift) & 0xFF);
        }
    };
    // The directory starts at offset 8, right after the header, and holds one entry with a value
    // count of 1.
    put(8, 4);
    put(1, 2);
    put(tag, 2);
    put(type, 2);
    put(1, 4);
    // A 16-bit value sits at the front of the 4-byte field in both byte orders, so its padding
    // comes after it.
    if (type == 3) {
        put(value, 2);
        put(0, 2);
    } else {
        put(value, 4);
    }
    put(0, 4);
    return out;
}

std::optional<int> orientation_of(const std::string& block) {
    return exif_orientation(std::as_bytes(std::span(block.data(), block.size())));
}

TEST(ExifOrientation, ReadsTheTagInEitherByteOrder) {
    EXPECT_EQ(orientation_of(tiff_block(false, 0x0112, 3, 6)), 6);
    EXPECT_EQ(orientation_of(tiff_block(true, 0x0112, 3, 8)), 8);
    EXPECT_EQ(orientation_of(tiff_block(true, 0x0112, 4, 3)), 3);
    EXPECT_EQ(orientation_of(std::string("Exif\0\0", 6) + tiff_block(false, 0x0112, 3, 2)), 2);
}

TEST(ExifOrientation, NoneForMissingOddOrBrokenBlocks) {
    EXPECT_EQ(orientation_of(tiff_block(false, 0x0110, 3, 6)), std::nullopt);
    EXPECT_EQ(orientation_of(tiff_block(false, 0x0112, 3, 0)), std::nullopt);
    EXPECT_EQ(orientation_of(tiff_block(false, 0x0112, 3, 9)), std::nullopt);
    EXPECT_EQ(orientation_of(tiff_block(false, 0x0112, 2, 6)), std::nullopt);
    const std::string whole = tiff_block(false, 0x0112, 3, 6);
    // The value starts at offset 18 (8 header, 2 entry count, 8 for tag, type and count), so each
    // of these cuts loses it.
    for (std::size_t cut = 0; cut < 18; ++cut) EXPECT_EQ(orientation_of(whole.substr(0, cut)), std::nullopt) << cut;
    std::string far_ifd = whole;
    // Bytes 4 to 7 are the directory offset, which becomes 0xFF0000F0, far past the block.
    far_ifd[4] = '\xF0';
    far_ifd[7] = '\xFF';
    EXPECT_EQ(orientation_of(far_ifd), std::nullopt);
    std::string many_entries = whole;
    many_entries[8] = '\xFF';
    many_entries[9] = '\xFF';
    EXPECT_EQ(orientation_of(many_entries), 6);  // the tag comes first; later entries are never read
    EXPECT_EQ(orientation_of("PK\3\4 not a tiff"), std::nullopt);
}

}  // namespace
}  // namespace vantu::image_io
