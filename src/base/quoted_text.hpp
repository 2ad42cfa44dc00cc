#pragma once

// The quoted form in which messages name a text given by the caller: between double quotes,
// `"` and `\` escaped with a backslash, tab, carriage return and line feed as \t, \r and \n,
// other control characters as \u{hex}; invalid UTF-8 shows as U+FFFD.

#include <string>
#include <string_view>

namespace vantu::base {

std::string quoted_text(std::string_view text);

}  // namespace vantu::base
