#pragma once

// Records read from JSON by one set of rules: keys in any order and compared byte for byte,
// a repeated known key refused, unknown keys refused or skipped as the record says, absent
// keys left at the record's defaults unless required, and the positional form: an array of
// the values in key order whose missing tail takes the defaults.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/json_pull_reader.hpp"

namespace vantu::base {

struct JsonField {
    std::string_view name;
    bool required = false;
};

enum class UnknownJsonKeys { refuse, skip };

struct JsonRecordShape {
    std::string_view expecting;  // "struct StackOptions"
    std::span<const JsonField> fields;
    UnknownJsonKeys unknown_keys;
};

// Reads the value of field `index` at the reader into the record.
using JsonFieldReader = std::function<JsonResult<void>(std::size_t index, JsonPullReader& reader)>;

// Fails with "invalid type" (neither object nor array), "duplicate field `{}`", "unknown
// field `{}`, expected {}", "missing field `{}`" (the first in key order) or "invalid length
// {}, expected {} with {} elements".
JsonResult<void> read_json_record(JsonPullReader& reader, const JsonRecordShape& shape,
                                  const JsonFieldReader& read_field);

// Names between backquotes: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names_text(std::span<const std::string_view> names);

// "unknown variant `{}`, expected {}".
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);

}  // namespace vantu::base
