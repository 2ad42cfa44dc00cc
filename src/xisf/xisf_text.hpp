#pragma once

// The small text rules shared by the attribute readers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xisf/xisf_error.hpp"

namespace vantu::xisf {

// Counts, sizes and positions: trimmed, one optional '+', then decimal digits within 64 bits.
// Fails with Malformed "invalid unsigned integer {}" showing `text` untrimmed.
XisfResult<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// Some("…") with the value escaped, or None for an absent value.
std::string optional_text_form(const std::string* value);

// A decimal float of the trimmed text (inf and nan included); none for anything else.
std::optional<double> parse_trimmed_float(std::string_view text);

// Every piece between separators, empty pieces kept ("a::b" gives three).
std::vector<std::string_view> split_all(std::string_view text, char separator);

// "{} is missing {}": an element without a required attribute.
XisfError missing_attribute(std::string_view element, std::string_view attribute);

}  // namespace vantu::xisf
