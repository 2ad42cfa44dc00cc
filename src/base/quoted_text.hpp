#pragma once

// Texts in double quotes with backslash escapes, in the two forms messages use. Both escape
// `"` and `\` with a backslash and tab, carriage return and line feed as \t, \r and \n, and
// show invalid UTF-8 as U+FFFD.

#include <string>
#include <string_view>

namespace vantu::base {

// The form in which messages name a text given by the caller: other control characters
// (C0, DEL, C1) as \u{hex}.
std::string quoted_text(std::string_view text);

// The debug form of a stored text: NUL as \0, and every other character that is not
// printable (general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs but the space) or that
// extends a grapheme (combining marks) as \u{hex}; printable non-ASCII characters stay.
std::string debug_text(std::string_view text);

}  // namespace vantu::base
