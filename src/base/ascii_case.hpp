#pragma once

#include <string>
#include <string_view>

namespace vantu::base {

// Folds only the letters A to Z; every other byte is kept, so option words stay byte-exact.
inline std::string ascii_lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

}  // namespace vantu::base
