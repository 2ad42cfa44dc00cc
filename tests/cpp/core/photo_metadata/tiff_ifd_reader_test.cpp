/*
 * Feeds blocks made by TiffBlockBuilder to read_tiff_ifds and checks the fields and errors that
 * come back. Intact blocks are read in both byte orders; others are damaged by overwriting single
 * bytes at offsets worked out from the builder's layout. Two kinds of failure are kept apart: a
 * bad header gives no block at all, while damage further in gives a block with error texts and
 * whatever could still be read.
 */
#include "core/photo_metadata/tiff_ifd_reader.hpp"

#include <gtest/gtest.h>

#include "core/photo_metadata/photo_metadata.hpp"
#include "tiff_block_builder.hpp"

namespace vantu::core::photo_metadata {
namespace {

using testing::TestEntry;
using testing::TiffBlockBuilder;

// The window spans the whole vector, so offsets in the block count from its first byte.
std::expected<ExifBlock, std::string> read_block(const std::vector<std::uint8_t>& bytes) {
    MemoryByteSource source(bytes);
    return read_tiff_ifds(source, ByteWindow{0, bytes.size()}, photo_metadata_tags());
}

// A missing field gives an empty list, whereas a field of another type makes std::get throw, which
// gtest reports as a failure.
std::vector<std::string> strings_of(const ExifBlock& block, ExifGroup group, std::uint16_t tag) {
    const ExifField* field = block.find(group, tag);
    if (field == nullptr) return {};
    return std::get<std::vector<std::string>>(field->values);
}

// The parameter goes straight to TiffBlockBuilder: true is little endian, false big endian.
class TiffIfdReaderTest : public ::testing::TestWithParam<bool> {};

TEST_P(TiffIfdReaderTest, ReadsTheThreeDirectoriesInEitherByteOrder) {
    const TiffBlockBuilder b(GetParam());
    const auto bytes = b.build({b.ascii(0x010F, "Maker"), b.short_value(0x0112, 6), b.ascii(0x0131, "ignored")},
                               std::vector<TestEntry>{b.rationals(0x829A, {{1, 250}})},
                               std::vector<TestEntry>{b.rationals(0x02, {{48, 1}, {30, 1}, {15, 2}}),
                                                      b.rationals(0x06, {{0xFFFFFFF6, 1}}, 10)});
    const auto block = read_block(bytes);
    ASSERT_TRUE(block.has_value()) << block.error();
    EXPECT_TRUE(block->errors.empty());
    EXPECT_EQ(strings_of(*block, ExifGroup::image, 0x010F), std::vector<std::string>{"Maker"});
    EXPECT_EQ(std::get<std::vector<std::uint32_t>>(block->find(ExifGroup::image, 0x0112)->values),
              std::vector<std::uint32_t>{6});
    EXPECT_EQ(block->find(ExifGroup::image, 0x0131), nullptr) << "only wanted tags are kept";
    EXPECT_EQ(std::get<std::vector<UnsignedRational>>(block->find(ExifGroup::exif, 0x829A)->values),
              (std::vector<UnsignedRational>{{1, 250}}));
    EXPECT_EQ(std::get<std::vector<UnsignedRational>>(block->find(ExifGroup::gps, 0x02)->values).size(), 3u);
    // 0xFFFFFFF6 is -10 in two's complement, so type 10 must be read as signed.
    EXPECT_EQ(std::get<std::vector<SignedRational>>(block->find(ExifGroup::gps, 0x06)->values),
              (std::vector<SignedRational>{{-10, 1}}));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffIfdReaderTest, ::testing::Values(true, false));

TEST(TiffIfdReader, SplitsAsciiValuesAtNul) {
    const TiffBlockBuilder b(true);
    // Nine bytes: "ab", NUL, "cde", NUL, "fg". The last part has no closing NUL and must be kept
    // all the same.
    TestEntry make{0x010F, 2, 9, {'a', 'b', 0, 'c', 'd', 'e', 0, 'f', 'g'}};
    const auto block = read_block(b.build({make}, std::nullopt, std::nullopt));
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(strings_of(*block, ExifGroup::image, 0x010F), (std::vector<std::string>{"ab", "cde", "fg"}));
}

TEST(TiffIfdReader, RefusesBlocksWithoutATiffHeader) {
    // In turn: seven bytes where the header needs eight, an unknown byte-order mark, and 43 in
    // place of the TIFF number 42.
    for (const std::vector<std::uint8_t>& bytes :
         {std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0}, std::vector<std::uint8_t>{'X', 'X', 42, 0, 8, 0, 0, 0},
          std::vector<std::uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0}}) {
        EXPECT_FALSE(read_block(bytes).has_value());
    }
}

// Damage inside the block leaves an error and the fields that could still be read.
TEST(TiffIfdReader, DamagedDirectoriesGiveErrorsAndTheReadableFields) {
    const TiffBlockBuilder b(true);
    // IFD0 gets four entries, at 10, 22, 34 (Exif pointer) and 46 (GPS pointer). The
    // next-directory offset is at 58, and the two strings follow at 62 and 68.
    auto bytes = b.build({b.ascii(0x010F, "Maker"), b.ascii(0x0110, "Model")},
                         std::vector<TestEntry>{b.short_value(0xA405, 50)},
                         std::vector<TestEntry>{b.ascii(0x01, "N")});

    {  // IFD0 declares more entries than the block holds: the pointers are cut off
        auto damaged = bytes;
        // The low byte of the count changes from 4 to 255.
        damaged[8] = 0xFF;
        // This leaves 37 bytes: two whole entries and three bytes of the third. Both strings lay
        // behind the cut, so their entries are readable but their values are not.
        damaged.resize(8 + 2 + 12 * 2 + 3);
        const auto block = read_block(damaged);
        ASSERT_TRUE(block.has_value());
        ASSERT_EQ(block->errors.size(), 3u);
        EXPECT_EQ(block->errors[0], "IFD0 is truncated: 2 of its 255 entries lie inside the EXIF block");
        EXPECT_EQ(block->errors[1], "value of tag 0x010F in IFD0 lies outside the EXIF block");
        EXPECT_EQ(block->errors[2], "value of tag 0x0110 in IFD0 lies outside the EXIF block");
        EXPECT_TRUE(block->fields.empty());
    }
    {  // the Exif pointer leads outside the block; the GPS directory is still read
        auto damaged = bytes;
        const std::size_t exif_pointer_value = 8 + 2 + 12 * 2 + 8;
        // Byte 45 is the highest byte of the little-endian pointer, which turns offset 74 into
        // 0x7F00004A.
        damaged[exif_pointer_value + 3] = 0x7F;
        const auto block = read_block(damaged);
        ASSERT_TRUE(block.has_value());
        ASSERT_EQ(block->errors.size(), 1u);
        EXPECT_TRUE(block->errors[0].starts_with("Exif IFD offset "));
        EXPECT_TRUE(block->errors[0].ends_with(" lies outside the EXIF block"));
        EXPECT_EQ(block->find(ExifGroup::exif, 0xA405), nullptr);
        EXPECT_EQ(strings_of(*block, ExifGroup::gps, 0x01), std::vector<std::string>{"N"});
        EXPECT_EQ(strings_of(*block, ExifGroup::image, 0x0110), std::vector<std::string>{"Model"});
    }
    {  // the GPS pointer has the wrong type
        auto damaged = bytes;
        // The GPS pointer is the fourth entry, at 46, and its type follows the two-byte tag. Type
        // 4 (LONG) becomes 2 (ASCII), and only this directory may be lost.
        const std::size_t gps_pointer_type = 8 + 2 + 12 * 3 + 2;
        damaged[gps_pointer_type] = 2;
        const auto block = read_block(damaged);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->errors, std::vector<std::string>{"GPS IFD pointer has type 2 and count 1"});
        EXPECT_NE(block->find(ExifGroup::exif, 0xA405), nullptr);
    }
    {  // IFD0 itself lies outside the block
        auto damaged = bytes;
        // The highest byte of the header's offset: 8 becomes 0x40000008, the 1073741832 in the
        // message.
        damaged[7] = 0x40;
        const auto block = read_block(damaged);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->errors, std::vector<std::string>{"IFD0 offset 1073741832 lies outside the EXIF block"});
        EXPECT_TRUE(block->fields.empty());
    }
}

TEST(TiffIfdReader, KeepsTheFirstOfRepeatedTagsAndFieldsOfUnknownTypes) {
    const TiffBlockBuilder b(false);
    const auto block = read_block(b.build({b.ascii(0x010F, "First"), b.ascii(0x010F, "Second"), {0x0110, 99, 1, {1, 2, 3, 4}}},
                                          std::nullopt, std::nullopt));
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(strings_of(*block, ExifGroup::image, 0x010F), std::vector<std::string>{"First"});
    // The size of a type 99 value cannot be known, so the field is kept with its type number but
    // holds no value.
    const ExifField* unknown = block->find(ExifGroup::image, 0x0110);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->type, 99);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(unknown->values));
}

}  // namespace
}  // namespace vantu::core::photo_metadata
