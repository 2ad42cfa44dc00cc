#pragma once

// JSON string values as every document of ours writes them.

#include <string>
#include <string_view>

namespace vantu::base {

// Appends `text` in double quotes: `"` and `\` after a backslash, the controls 0x08, 0x0C,
// 0x0A, 0x0D and 0x09 as \b, \f, \n, \r and \t, other bytes below 0x20 as \u00xx (lower-case
// hex), every other byte copied as it is (texts from headers need not be UTF-8).
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantu::base
