#pragma once

// Trimming UTF-8 text of leading and trailing Unicode white space (the White_Space property:
// tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).

#include <cstddef>
#include <string_view>

namespace vantu::base {

std::string_view trim_white_space(std::string_view utf8);

// The same at the end only (leading white space stays).
std::string_view trim_white_space_end(std::string_view utf8);

// Bytes of the white-space character starting at byte `at`, 0 when none starts there.
std::size_t white_space_length_at(std::string_view utf8, std::size_t at);

}  // namespace vantu::base
