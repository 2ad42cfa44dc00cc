#pragma once

// Trimming UTF-8 text of leading and trailing Unicode white space (the White_Space property:
// tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).

#include <string_view>

namespace vantu::base {

std::string_view trim_white_space(std::string_view utf8);

// The same at the end only (leading white space stays).
std::string_view trim_white_space_end(std::string_view utf8);

}  // namespace vantu::base
