// The XISF writer's parts that no file written through the image saver reaches: document
// elements with data blocks, text checks on bytes Python cannot hand over, time stamps and
// compression levels.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "xisf/xisf_header_writer.hpp"
#include "xisf/xisf_reader.hpp"
#include "xisf/xisf_writer.hpp"

namespace vantu::xisf {
namespace {

// Collects what the XISF writer emits in one string, so a test can check header text and block
// offsets in the finished file without touching the disk. The document test feeds it elements
// built by the property helper; the other tests call the escaping, validation, time stamp and
// block encoding functions directly and compare exact results. No state passes from one test to
// the next.
struct MemorySink final : base::ByteSink {
    std::string bytes;
    std::expected<void, std::error_code> write(std::span<const std::byte> data) override {
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        return {};
    }
};

// The location value is a dummy: the writer replaces it with the block's real position, but only
// where the attribute is already present. The fill byte 7 tells block bytes from zero padding.
XisfElement property(std::string id, std::size_t block_size, bool with_location) {
    XisfElement element;
    element.name = "Property";
    element.attributes = {{"id", std::move(id)}, {"type", "ByteArray"}};
    if (with_location) element.attributes["location"] = "placeholder";
    element.block = std::vector<std::byte>(block_size, std::byte{7});
    return element;
}

TEST(XisfHeaderWriter, ElementTextAndAttributesAreEscaped) {
    // Tab and line breaks become character references here because an XML parser turns them into
    // spaces inside attribute values. In element text only the carriage return needs this, as
    // parsers normalize line ends.
    EXPECT_EQ(escape_xisf_attribute("a&<>\"'\r\t\n"), "a&amp;&lt;&gt;&quot;&apos;&#13;&#9;&#10;");
    EXPECT_EQ(escape_xisf_text("a\t\n\r<"), "a\t\n&#13;&lt;");
    XisfElement parent;
    parent.name = "x:Table";
    // Content of blanks alone is dropped, so the expected text has nothing between the Table tag
    // and Row.
    parent.content = " \n ";
    parent.attributes = {{"z", "1"}, {"a", "\""}};
    XisfElement child;
    child.name = "Row";
    child.content = "a & b";
    parent.children.push_back(child);
    std::string out;
    std::span<const std::string> none;
    write_xisf_element(parent, out, none);
    EXPECT_EQ(out, "<x:Table a=\"&quot;\" z=\"1\"><Row>a &amp; b</Row></x:Table>");
}

TEST(XisfHeaderWriter, PropertyBlocksFollowTheImageOnTheirOwnBoundaries) {
    XisfWriteDocument document;
    document.metadata_properties.push_back(property("First", 10, true));
    document.metadata_properties.push_back(property("Unplaced", 5, false));
    document.root_properties.push_back(property("Third", 3, true));
    document.block_codecs = {"zlib"};
    // 3 x 2 floats take 24 bytes from offset 4096. Each later block starts at the next multiple of
    // 4096: First at 8192, Unplaced at 12288, Third at 16384. Nothing pads the last block, so the
    // file ends 3 bytes after 16384.
    const std::vector<float> samples(6, 0.5f);
    MemorySink sink;
    ASSERT_TRUE(write_xisf(sink, 3, 2, XisfPixels{samples, false}, {}, {}, document));
    const std::string& file = sink.bytes;
    EXPECT_NE(file.find("id=\"First\" location=\"attachment:8192:10\""), std::string::npos);
    EXPECT_NE(file.find("<Property id=\"Unplaced\" type=\"ByteArray\"/>"), std::string::npos);
    EXPECT_NE(file.find("id=\"Third\" location=\"attachment:16384:3\""), std::string::npos);
    EXPECT_NE(file.find("<Property id=\"XISF:CompressionCodecs\" type=\"String\">zlib</Property>"), std::string::npos);
    ASSERT_EQ(file.size(), 16384u + 3);
    EXPECT_EQ(file.substr(4096 + 24, 8192 - 4096 - 24), std::string(8192 - 4096 - 24, '\0'));
    EXPECT_EQ(file.substr(8192, 10), std::string(10, '\7'));
    // Unplaced has no location in the header, yet its bytes are written and take up a boundary of
    // their own.
    EXPECT_EQ(file.substr(12288, 5), std::string(5, '\7'));
    EXPECT_EQ(file.substr(16384), std::string(3, '\7'));
}

TEST(XisfWriteChecks, InvalidUtf8AndXmlForbiddenCharactersAreRefused) {
    // In order: a byte UTF-8 never uses, an overlong form of NUL, and two well-formed characters
    // that XML 1.0 forbids, U+0001 and U+FFFF.
    for (const std::string& text : {std::string("\xff"), std::string("a\xc0\x80"), std::string("\x01"),
                                    std::string("\xef\xbf\xbf")}) {
        // The bad text sits once in the comment and once in the raw value, so each field must be
        // checked by itself.
        const fits::HeaderCard comment{"NOTE", text, fits::FitsValue::integer(1)};
        const fits::HeaderCard raw{"NOTE", "", fits::FitsValue::raw(text)};
        for (const auto& card : {comment, raw}) {
            const auto checked = validate_xisf_write(1, 1, false, 1, std::span(&card, 1));
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text(), "malformed XISF: FITS header NOTE holds text that XML cannot carry");
        }
    }
    const fits::HeaderCard fine{"NOTE", "tab\there \xe2\x82\xac \xf0\x9f\x8c\x8c", fits::FitsValue::string("\r\n")};
    EXPECT_TRUE(validate_xisf_write(1, 1, false, 1, std::span(&fine, 1)));
}

TEST(XisfWriteChecks, PlausibleSampleCountLimit) {
    // Exactly 2,000,000,000 samples still pass. The color case has 666,666,667 x 1 x 3 =
    // 2,000,000,001, one too many. Only counts are passed, so no pixels are allocated.
    EXPECT_TRUE(validate_xisf_write(1'000'000'000, 2, false, 2'000'000'000, {}));
    EXPECT_EQ(validate_xisf_write(666'666'667, 1, true, 2'000'000'001, {}).error().text(),
              "malformed XISF: implausible image dimensions");
    // A name that merely begins with NAXIS is accepted, and COMMENT may repeat.
    const std::vector<fits::HeaderCard> accepted = {{"NAXISA", "", fits::FitsValue::integer(1)},
                                                    {"COMMENT", "", fits::FitsValue::string("a")},
                                                    {"COMMENT", "", fits::FitsValue::string("b")}};
    EXPECT_TRUE(validate_xisf_write(1, 1, false, 1, accepted));
}

TEST(XisfUtcTimestamp, WholeSecondsFromTheEpochOn) {
    using namespace std::chrono;
    // The 999 ms are cut off, not rounded up to second 10; times before 1970 are raised to the
    // epoch.
    EXPECT_EQ(format_utc_timestamp(sys_days{2024y / 3 / 5} + 7h + 8min + 9s + 999ms), "2024-03-05T07:08:09Z");
    EXPECT_EQ(format_utc_timestamp(sys_days{1969y / 12 / 31}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc_timestamp(sys_days{2000y / 2 / 29} + 23h + 59min + 59s), "2000-02-29T23:59:59Z");
}

TEST(XisfImageBlock, NormalizedLevelsAndSubBlockFreeSmallImages) {
    const std::vector<float> samples(4096, 1.0f);
    const XisfPixels pixels{samples, false};
    // Levels map to a scale up to 100. The numbers fit 6 / 9 = 66.7, rounded to 67, for zlib, and
    // (3 - 1) / (22 - 1) = 9.5%, rounded to 10, for zstd.
    for (const auto& [codec, level, normalized] :
         {std::tuple{CompressionCodec::Zlib, 9, 100}, std::tuple{CompressionCodec::Zlib, 6, 67},
          std::tuple{CompressionCodec::Zstd, 3, 10}, std::tuple{CompressionCodec::Zstd, 22, 100}}) {
        XisfWriteOptions options;
        options.compression = WriteCompression{codec, level, false};
        const auto block = encode_xisf_image_block(64, 64, pixels, options);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->level, normalized);
        EXPECT_EQ(block->attribute_text.find("subblocks"), std::string::npos);
        EXPECT_LT(block->stored_size, samples.size() * 4);
    }
}

}  // namespace
}  // namespace vantu::xisf
