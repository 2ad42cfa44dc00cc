#pragma once

// A JSON reader that hands out one token at a time, for documents whose readers must name
// what they found and where: integer and float tokens stay apart, keys are the exact bytes,
// strings take bytes from 0x20 up as they stand (no UTF-8 check), containers nest at most
// 127 levels, and every error carries the 1-based line and the byte column of the last byte
// read. A copy of a reader is an independent cursor over the same text, so a value can be
// skipped now and read later from a copy taken before it.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::base {

struct JsonPosition {
    std::uint64_t line;    // from 1
    std::uint64_t column;  // bytes into the line, at the last byte read
};

struct JsonError {
    std::string reason;
    std::optional<JsonPosition> position;

    // The reason, then " at line {} column {}" when the position is known.
    std::string display() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

struct JsonNumber {
    // Integer tokens (no fraction, no exponent) that fit 64 bits are Unsigned or Negative;
    // every other number is Float.
    enum class Kind { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0.0;

    double to_f64() const;
    // "integer `5`", "integer `-1`", "floating point `200.0`"
    std::string describe() const;
};

enum class JsonValueKind { Null, Boolean, Number, String, Array, Object };

class JsonPullReader {
public:
    static constexpr int max_depth = 127;

    explicit JsonPullReader(std::string_view text) : text_(text) {}

    // The kind of the next value, after white space; fails at the end of the text or at a
    // byte that starts no value.
    JsonResult<JsonValueKind> peek_kind();

    // Each reader fails with "invalid type" on another kind of value: null, "a boolean",
    // "a number", "a string", "a map", "a sequence".
    JsonResult<void> read_null();
    JsonResult<bool> read_boolean();
    JsonResult<JsonNumber> read_number();
    JsonResult<std::string> read_string();

    // `{`; then next_key until it gives none, having read or skipped each key's value.
    JsonResult<void> begin_object();
    JsonResult<std::optional<std::string>> next_key();
    // `[`; then next_element until it gives false, having read or skipped each element.
    JsonResult<void> begin_array();
    JsonResult<bool> next_element();

    // Reads past the next value whatever it holds, without recursion.
    JsonResult<void> skip_value();
    // Only JSON white space may follow.
    JsonResult<void> finish();

    // An error at the last byte read.
    JsonError error(std::string reason) const;
    // An error at the closing quote of the last key next_key gave.
    JsonError key_error(std::string reason) const;
    // "invalid type: {found}, expected {expected}": reads a scalar to name it (a syntax fault
    // in it wins), names a container without entering it.
    JsonError invalid_type(std::string_view expected);

    // Typed values: "invalid type" for another kind of token, "invalid value" for an integer
    // outside the type, named by `expected` ("u32", "usize").
    JsonResult<double> read_f64(std::string_view expected = "f64");
    JsonResult<float> read_f32();  // read as a double, then rounded to the nearest float
    JsonResult<std::uint64_t> read_unsigned(std::uint64_t maximum, std::string_view expected);
    JsonResult<std::uint32_t> read_u32();
    JsonResult<std::int64_t> read_i64();
    // True (and the null read) when the next value is null.
    JsonResult<bool> take_null();

private:
    bool at_end() const { return offset_ >= text_.size(); }
    char peek_byte() const { return text_[offset_]; }
    char take_byte();
    void skip_white_space();
    JsonResult<void> expect_word(std::string_view rest);
    JsonResult<void> open_container(bool object);
    JsonResult<std::uint32_t> read_hex4();
    JsonResult<void> read_escape(std::string& out);

    std::string_view text_;
    std::size_t offset_ = 0;
    std::uint64_t line_ = 1;
    std::size_t line_start_ = 0;
    JsonPosition key_position_{1, 0};
    int depth_ = 0;
    bool container_just_opened_ = false;
    std::bitset<max_depth + 1> in_object_;  // by depth
};

// Reads one whole document: `read` on the first value, then nothing but white space.
template <class Read>
auto read_json_document(std::string_view text, Read read) -> decltype(read(std::declval<JsonPullReader&>())) {
    JsonPullReader reader(text);
    auto value = read(reader);
    if (!value) return value;
    if (auto finished = reader.finish(); !finished) return std::unexpected(std::move(finished).error());
    return value;
}

}  // namespace vantu::base
