/*
 * Walks JSON texts through JsonPullReader, where the caller asks for the next element, key or
 * value and the reader moves forward through the text. Containers are opened with a begin call and
 * then stepped through until the reader reports their end; finish checks that the text is used up.
 * The tests fix how number tokens are classified, how keys are decoded, and how errors name the
 * value found and its position.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/json/json_pull_reader.hpp"

namespace vantu::base {
namespace {

TEST(JsonPullReader, KeepsIntegerAndFloatTokensApart) {
    JsonPullReader reader(
        R"([5, -5, 5.0, 5e0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808])");
    ASSERT_TRUE(reader.begin_array());
    using Kind = JsonNumber::Kind;
    // The kind follows the token's spelling and range: 5.0 and 5e0 are floats though whole, and -0
    // is one because integers have no negative zero. 18446744073709551616 is 2^64, one too large
    // for 64 unsigned bits, while the last is -2^63, the lowest signed value.
    const Kind kinds[] = {Kind::Unsigned, Kind::Negative, Kind::Float, Kind::Float,
                          Kind::Float,    Kind::Unsigned, Kind::Float, Kind::Negative};
    for (const Kind kind : kinds) {
        ASSERT_TRUE(*reader.next_element());
        const auto number = reader.read_number();
        ASSERT_TRUE(number) << number.error().display();
        EXPECT_EQ(number->kind, kind) << number->describe();
    }
    // The outer result carries errors; the inner false means the closing bracket was reached.
    EXPECT_FALSE(*reader.next_element());
    EXPECT_TRUE(reader.finish());
}

TEST(JsonPullReader, KeysAreExactBytesAndACopyReadsASkippedValueLater) {
    JsonPullReader reader("{\"a\\u00e9\":[1,{\"b\":null}],\"A\xe9\":\"x\"}");
    ASSERT_TRUE(reader.begin_object());
    EXPECT_EQ(**reader.next_key(), "a\xc3\xa9");
    // The copy keeps its own position, just before the array, so it can read the value after the
    // original has skipped it.
    JsonPullReader later = reader;
    ASSERT_TRUE(reader.skip_value());
    // The lone byte E9 is not valid UTF-8 and still comes back unchanged.
    EXPECT_EQ(**reader.next_key(), "A\xe9");
    EXPECT_EQ(*reader.read_string(), "x");
    EXPECT_FALSE(reader.next_key()->has_value());
    EXPECT_TRUE(reader.finish());
    ASSERT_TRUE(later.begin_array());
    ASSERT_TRUE(*later.next_element());
    EXPECT_EQ(*later.read_unsigned(1, "u8"), 1u);
    ASSERT_TRUE(*later.next_element());
    ASSERT_TRUE(later.begin_object());
    EXPECT_EQ(**later.next_key(), "b");
    EXPECT_TRUE(*later.take_null());
}

TEST(JsonPullReader, TypedReadersNameWhatTheyFound) {
    const std::pair<const char*, const char*> cases[] = {
        {"300", "invalid value: integer `300`, expected u8 at line 1 column 3"},
        {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
        {"2.5", "invalid type: floating point `2.5`, expected u8 at line 1 column 3"},
        {"\"7\"", "invalid type: string \"7\", expected u8 at line 1 column 3"},
        {"false", "invalid type: boolean `false`, expected u8 at line 1 column 5"},
        {"\n {}", "invalid type: map, expected u8 at line 2 column 1"},
    };
    for (const auto& [text, message] : cases) {
        JsonPullReader reader(text);
        // The limit decides between the two messages: 300 and -1 are integers outside 0 to 255, an
        // invalid value, while the other texts are of an invalid type.
        const auto value = reader.read_unsigned(255, "u8");
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().display(), message);
    }
    // 2^63 is one above the largest i64. Column 19 is its last digit.
    JsonPullReader large("9223372036854775808");
    EXPECT_EQ(large.read_i64().error().display(),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
}

}  // namespace
}  // namespace vantu::base
