#pragma once

// ASCII letter case, for keywords and names compared without case (other bytes unchanged).

#include <string>
#include <string_view>

#include "base/white_space.hpp"

namespace vantu::base {

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Folds only the letters A to Z; every other byte is kept, so option words stay byte-exact.
inline std::string ascii_lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// The text with surrounding whitespace removed and its ASCII letters upper-cased.
inline std::string trimmed_ascii_upper(std::string_view text) {
    std::string out(trim_white_space(text));
    for (char& c : out) c = ascii_upper(c);
    return out;
}

}  // namespace vantu::base
