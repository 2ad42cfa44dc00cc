#include "base/json/json_pull_reader.hpp"

#include <cmath>
#include <limits>

#include "base/float_text.hpp"
#include "base/hex_digit.hpp"
#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace vantu::base {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string JsonError::display() const {
    if (!position) return reason;
    return reason + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

double JsonNumber::to_f64() const {
    switch (kind) {
        case Kind::Unsigned: return static_cast<double>(unsigned_value);
        case Kind::Negative: return static_cast<double>(negative_value);
        case Kind::Float: break;
    }
    return float_value;
}

std::string JsonNumber::describe() const {
    switch (kind) {
        case Kind::Unsigned: return "integer `" + std::to_string(unsigned_value) + "`";
        case Kind::Negative: return "integer `" + std::to_string(negative_value) + "`";
        case Kind::Float: break;
    }
    std::string text = format_shortest_plain(float_value);
    if (text.find('.') == std::string::npos) text += ".0";
    return "floating point `" + text + "`";
}

char JsonPullReader::take_byte() {
    const char c = text_[offset_++];
    if (c == '\n') {
        ++line_;
        line_start_ = offset_;
    }
    return c;
}

void JsonPullReader::skip_white_space() {
    while (!at_end() && (peek_byte() == ' ' || peek_byte() == '\t' || peek_byte() == '\n' || peek_byte() == '\r'))
        take_byte();
}

JsonError JsonPullReader::error(std::string reason) const {
    return JsonError{std::move(reason), JsonPosition{line_, offset_ - line_start_}};
}

JsonError JsonPullReader::key_error(std::string reason) const { return JsonError{std::move(reason), key_position_}; }

JsonResult<JsonValueKind> JsonPullReader::peek_kind() {
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    switch (peek_byte()) {
        case 'n': return JsonValueKind::Null;
        case 't':
        case 'f': return JsonValueKind::Boolean;
        case '"': return JsonValueKind::String;
        case '[': return JsonValueKind::Array;
        case '{': return JsonValueKind::Object;
        default: break;
    }
    if (peek_byte() == '-' || is_digit(peek_byte())) return JsonValueKind::Number;
    take_byte();
    return std::unexpected(error("expected value"));
}

JsonResult<void> JsonPullReader::expect_word(std::string_view rest) {
    for (const char expected : rest) {
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        if (take_byte() != expected) return std::unexpected(error("expected ident"));
    }
    container_just_opened_ = false;
    return {};
}

JsonResult<void> JsonPullReader::read_null() {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Null) return std::unexpected(invalid_type("null"));
    take_byte();
    return expect_word("ull");
}

JsonResult<bool> JsonPullReader::read_boolean() {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Boolean) return std::unexpected(invalid_type("a boolean"));
    const bool value = take_byte() == 't';
    VANTU_TRY(expect_word(value ? "rue" : "alse"));
    return value;
}

JsonResult<JsonNumber> JsonPullReader::read_number() {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Number) return std::unexpected(invalid_type("a number"));
    const std::size_t start = offset_;
    const bool negative = peek_byte() == '-';
    if (negative) take_byte();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(peek_byte())) {
        take_byte();
        return std::unexpected(error("invalid number"));
    }
    bool integral = true;
    bool fits = true;
    std::uint64_t magnitude = 0;
    const bool leading_zero = peek_byte() == '0';
    while (!at_end() && is_digit(peek_byte())) {
        const auto digit = static_cast<std::uint64_t>(take_byte() - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
        magnitude = magnitude * 10 + digit;
    }
    if (leading_zero && offset_ - start - (negative ? 1 : 0) > 1) return std::unexpected(error("invalid number"));
    if (!at_end() && peek_byte() == '.') {
        integral = false;
        take_byte();
        if (at_end() || !is_digit(peek_byte())) {
            if (!at_end()) take_byte();
            return std::unexpected(error(at_end() ? "EOF while parsing a value" : "invalid number"));
        }
        while (!at_end() && is_digit(peek_byte())) take_byte();
    }
    if (!at_end() && (peek_byte() == 'e' || peek_byte() == 'E')) {
        integral = false;
        take_byte();
        if (!at_end() && (peek_byte() == '+' || peek_byte() == '-')) take_byte();
        if (at_end() || !is_digit(peek_byte())) {
            if (!at_end()) take_byte();
            return std::unexpected(error(at_end() ? "EOF while parsing a value" : "invalid number"));
        }
        while (!at_end() && is_digit(peek_byte())) take_byte();
    }
    container_just_opened_ = false;
    JsonNumber number;
    if (integral && fits && !negative) {
        number.kind = JsonNumber::Kind::Unsigned;
        number.unsigned_value = magnitude;
        return number;
    }
    if (integral && fits && magnitude <= std::uint64_t{1} << 63) {
        number.kind = JsonNumber::Kind::Negative;
        number.negative_value = magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude);
        if (magnitude == 0) {  // "-0" is the float negative zero, as no integer holds it
            number.kind = JsonNumber::Kind::Float;
            number.float_value = -0.0;
        }
        return number;
    }
    const auto value = parse_float_text(text_.substr(start, offset_ - start));
    if (!value || !std::isfinite(*value)) return std::unexpected(error("number out of range"));
    number.kind = JsonNumber::Kind::Float;
    number.float_value = *value;
    return number;
}

JsonResult<std::uint32_t> JsonPullReader::read_hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
        const char c = take_byte();
        const int digit = hex_digit_value(c);
        if (digit < 0) return std::unexpected(error("invalid escape"));
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

JsonResult<void> JsonPullReader::read_escape(std::string& out) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    switch (take_byte()) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(error("invalid escape"));
    }
    const std::uint32_t unit = VANTU_TRY(read_hex4());
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
    if (unit < 0xD800 || unit > 0xDBFF) {
        append_utf8(out, unit);
        return {};
    }
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    if (take_byte() != '\\' || at_end() || take_byte() != 'u')
        return std::unexpected(error("lone leading surrogate in hex escape"));
    const std::uint32_t low = VANTU_TRY(read_hex4());
    if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    return {};
}

JsonResult<std::string> JsonPullReader::read_string() {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::String) return std::unexpected(invalid_type("a string"));
    take_byte();
    std::string out;
    while (true) {
        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
        const char c = take_byte();
        if (c == '"') break;
        if (c == '\\') {
            VANTU_TRY(read_escape(out));
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        } else {
            out += c;
        }
    }
    container_just_opened_ = false;
    return out;
}

JsonResult<void> JsonPullReader::open_container(bool object) {
    take_byte();
    if (depth_ == max_depth) return std::unexpected(error("recursion limit exceeded"));
    ++depth_;
    in_object_[static_cast<std::size_t>(depth_)] = object;
    container_just_opened_ = true;
    return {};
}

JsonResult<void> JsonPullReader::begin_object() {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Object) return std::unexpected(invalid_type("a map"));
    return open_container(true);
}

JsonResult<void> JsonPullReader::begin_array() {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Array) return std::unexpected(invalid_type("a sequence"));
    return open_container(false);
}

JsonResult<std::optional<std::string>> JsonPullReader::next_key() {
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    const bool first = container_just_opened_;
    if (peek_byte() == '}') {
        take_byte();
        --depth_;
        container_just_opened_ = false;
        return std::optional<std::string>();
    }
    if (!first) {
        if (take_byte() != ',') return std::unexpected(error("expected `,` or `}`"));
        skip_white_space();
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        if (peek_byte() == '}') {
            take_byte();
            return std::unexpected(error("trailing comma"));
        }
    }
    if (peek_byte() != '"') {
        take_byte();
        return std::unexpected(error("key must be a string"));
    }
    std::string key = VANTU_TRY(read_string());
    key_position_ = JsonPosition{line_, offset_ - line_start_};
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (peek_byte() != ':') {
        take_byte();
        return std::unexpected(error("expected `:`"));
    }
    take_byte();
    return std::optional<std::string>(std::move(key));
}

JsonResult<bool> JsonPullReader::next_element() {
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a list"));
    const bool first = container_just_opened_;
    if (peek_byte() == ']') {
        take_byte();
        --depth_;
        container_just_opened_ = false;
        return false;
    }
    if (!first) {
        if (take_byte() != ',') return std::unexpected(error("expected `,` or `]`"));
        skip_white_space();
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        if (peek_byte() == ']') {
            take_byte();
            return std::unexpected(error("trailing comma"));
        }
    }
    return true;
}

JsonResult<void> JsonPullReader::skip_value() {
    const int outer_depth = depth_;
    do {
        if (depth_ > outer_depth) {
            const bool more = in_object_[static_cast<std::size_t>(depth_)] ? VANTU_TRY(next_key()).has_value()
                                                                           : VANTU_TRY(next_element());
            if (!more) continue;
        }
        switch (VANTU_TRY(peek_kind())) {
            case JsonValueKind::Null: VANTU_TRY(read_null()); break;
            case JsonValueKind::Boolean: VANTU_TRY(read_boolean()); break;
            case JsonValueKind::Number: VANTU_TRY(read_number()); break;
            case JsonValueKind::String: VANTU_TRY(read_string()); break;
            case JsonValueKind::Array: VANTU_TRY(open_container(false)); break;
            case JsonValueKind::Object: VANTU_TRY(open_container(true)); break;
        }
    } while (depth_ > outer_depth);
    return {};
}

JsonResult<void> JsonPullReader::finish() {
    skip_white_space();
    if (!at_end()) {
        take_byte();
        return std::unexpected(error("trailing characters"));
    }
    return {};
}

JsonError JsonPullReader::invalid_type(std::string_view expected) {
    std::string found;
    auto kind = peek_kind();
    if (!kind) return std::move(kind).error();
    switch (*kind) {
        case JsonValueKind::Null: {
            if (auto read = read_null(); !read) return std::move(read).error();
            found = "null";
            break;
        }
        case JsonValueKind::Boolean: {
            auto value = read_boolean();
            if (!value) return std::move(value).error();
            found = *value ? "boolean `true`" : "boolean `false`";
            break;
        }
        case JsonValueKind::Number: {
            auto value = read_number();
            if (!value) return std::move(value).error();
            found = value->describe();
            break;
        }
        case JsonValueKind::String: {
            auto value = read_string();
            if (!value) return std::move(value).error();
            found = "string " + debug_text(*value);
            break;
        }
        case JsonValueKind::Array: found = "sequence"; break;
        case JsonValueKind::Object: found = "map"; break;
    }
    return error("invalid type: " + found + ", expected " + std::string(expected));
}

JsonResult<double> JsonPullReader::read_f64(std::string_view expected) {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Number) return std::unexpected(invalid_type(expected));
    return VANTU_TRY(read_number()).to_f64();
}

JsonResult<float> JsonPullReader::read_f32() { return static_cast<float>(VANTU_TRY(read_f64("f32"))); }

JsonResult<std::uint64_t> JsonPullReader::read_unsigned(std::uint64_t maximum, std::string_view expected) {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Number) return std::unexpected(invalid_type(expected));
    const JsonNumber number = VANTU_TRY(read_number());
    if (number.kind == JsonNumber::Kind::Float)
        return std::unexpected(error("invalid type: " + number.describe() + ", expected " + std::string(expected)));
    if (number.kind == JsonNumber::Kind::Negative || number.unsigned_value > maximum)
        return std::unexpected(error("invalid value: " + number.describe() + ", expected " + std::string(expected)));
    return number.unsigned_value;
}

JsonResult<std::uint32_t> JsonPullReader::read_u32() {
    return static_cast<std::uint32_t>(VANTU_TRY(read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32")));
}

JsonResult<std::int64_t> JsonPullReader::read_i64() {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Number) return std::unexpected(invalid_type("i64"));
    const JsonNumber number = VANTU_TRY(read_number());
    if (number.kind == JsonNumber::Kind::Float)
        return std::unexpected(error("invalid type: " + number.describe() + ", expected i64"));
    if (number.kind == JsonNumber::Kind::Negative) return number.negative_value;
    if (number.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(error("invalid value: " + number.describe() + ", expected i64"));
    return static_cast<std::int64_t>(number.unsigned_value);
}

JsonResult<bool> JsonPullReader::take_null() {
    if (VANTU_TRY(peek_kind()) != JsonValueKind::Null) return false;
    VANTU_TRY(read_null());
    return true;
}

}  // namespace vantu::base
