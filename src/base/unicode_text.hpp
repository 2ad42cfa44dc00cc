#pragma once

// UTF-8 text helpers for text read from files.

#include <string>
#include <string_view>

namespace vantu::base {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD (the
// Unicode-recommended practice, as Python's "replace" error handler does).
std::string decode_utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters from both ends / from the end of valid UTF-8 text.
std::string_view trim_whitespace(std::string_view text);
std::string_view trim_whitespace_end(std::string_view text);

}  // namespace vantu::base
