// The small text rules of the XISF reader: unsigned numbers, optional texts, text blocks,
// file-name extensions and the byte shuffle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xisf/xisf_block.hpp"
#include "xisf/xisf_decompression.hpp"
#include "xisf/xisf_reader.hpp"
#include "xisf/xisf_text.hpp"

namespace vantu::xisf {
namespace {

// Checks the XISF reader's text and byte helpers by calling each one directly on short literals,
// with no file and no state shared between tests. Accepted input is compared by its decoded value,
// refused input mostly by the exact error text, so rewording a message in the reader breaks these
// tests.
TEST(XisfUnsignedDecimal, AcceptsTrimmedDigitsWithOptionalPlus) {
    // The last text wraps 42 in a no-break space and an em space, so trimming must cover Unicode
    // blanks too.
    for (const char* text : {"+42", " 42 ", "0042", "\u00a042\u2003"}) EXPECT_EQ(parse_unsigned_decimal(text).value(), 42u) << text;
    EXPECT_EQ(parse_unsigned_decimal("18446744073709551615").value(), UINT64_MAX);
}

TEST(XisfUnsignedDecimal, RefusesWithTheUntrimmedText) {
    // The long number is UINT64_MAX + 1, the smallest value that overflows.
    for (const char* text : {"", " + ", "-1", "4 2", "0x10", "18446744073709551616", "++1"}) {
        const auto parsed = parse_unsigned_decimal(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().text(), std::string("malformed XISF: invalid unsigned integer ") + text);
    }
}

TEST(XisfOptionalText, EscapesLikeADebugForm) {
    const std::string plain = "1.00", quoted = "a\"b\\c\td\x01";
    EXPECT_EQ(optional_text_form(&plain), "Some(\"1.00\")");
    EXPECT_EQ(optional_text_form(&quoted), "Some(\"a\\\"b\\\\c\\td\\u{1}\")");
    EXPECT_EQ(optional_text_form(nullptr), "None");
}

std::string bytes_text(const std::vector<std::byte>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(XisfTextBlock, Base64Rules) {
    EXPECT_EQ(bytes_text(decode_text_block("QQ", "base64").value()), "A");
    EXPECT_EQ(bytes_text(decode_text_block(" Q Q = =\n", " base64 ").value()), "A");
    EXPECT_EQ(bytes_text(decode_text_block("QUJD", "base64").value()), "ABC");
    // Q carries 6 bits, too few for a byte; QQ=A has data after padding; a form feed, unlike space
    // and newline, is not skipped; QUJDQ leaves one digit after a full group of four.
    for (const char* bad : {"Q", "QQ=A", "QQ\fQQ", "QUJDQ"})
        EXPECT_EQ(decode_text_block(bad, "base64").error().text(), "malformed XISF: invalid Base64 data block") << bad;
}

TEST(XisfTextBlock, Base16Rules) {
    EXPECT_EQ(bytes_text(decode_text_block("4 1\n42", "hex").value()), "AB");
    EXPECT_EQ(decode_text_block("414", "hex").error().text(), "malformed XISF: invalid Base16 data block");
    EXPECT_EQ(decode_text_block("4g", "hex").error().text(), "malformed XISF: invalid Base16 data block");
    EXPECT_EQ(decode_text_block("41", "Hex").error().text(), "unsupported XISF: data block encoding Hex");
}

TEST(XisfExtension, FinalComponentIgnoringCase) {
    EXPECT_TRUE(has_extension_ci("dir/unit.XiSh", "xish"));
    EXPECT_TRUE(has_extension_ci("a.b.xish", "xish"));
    EXPECT_FALSE(has_extension_ci(".xish", "xish"));
    EXPECT_FALSE(has_extension_ci("unit.xish/", "xish"));
    EXPECT_FALSE(has_extension_ci("..", "xish"));
    // The extension matches, but the byte 0xff makes the name invalid UTF-8.
    EXPECT_FALSE(has_extension_ci("unit\xff.xish", "xish"));
    EXPECT_FALSE(has_extension_ci("unit.xisf", "xish"));
}

TEST(XisfShuffle, TrailingBytesStayAndLargeItemsLeaveTheBlock) {
    // Two 4-byte items stored by byte position: 0,4 then 1,5 then 2,6 then 3,7. Item 0 gathers
    // 0,1,2,3; 8 and 9 are too few for a third item and stay last.
    const std::vector<std::byte> shuffled = [] {
        std::vector<std::byte> v;
        for (const int b : {0, 4, 1, 5, 2, 6, 3, 7, 8, 9}) v.push_back(std::byte(b));
        return v;
    }();
    const auto plain = unshuffle_bytes(shuffled, 4).value();
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(std::to_integer<int>(plain[i]), int(i));
    // Ten bytes hold no whole 16-byte item, so all of them count as trailing.
    const auto unchanged = unshuffle_bytes(shuffled, 16).value();
    EXPECT_TRUE(std::equal(shuffled.begin(), shuffled.end(), unchanged.data()));
}

}  // namespace
}  // namespace vantu::xisf
