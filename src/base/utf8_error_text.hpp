#pragma once

// Why a byte text is not UTF-8, in the words readers of binary files report it with.

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace vantu::base {

// None for valid UTF-8; else "invalid utf-8 sequence of {n} bytes from index {i}", or
// "incomplete utf-8 byte sequence from index {i}" when the text ends inside a sequence.
// `first_index` is the index of text[0] in a larger text checked in pieces cut after "\n".
inline std::optional<std::string> utf8_error_text(std::string_view text, std::size_t first_index = 0) {
    if (is_valid_utf8(text)) return std::nullopt;  // the common case, at the fast scan's speed
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step step = utf8_step(text, at);
        if (step.valid) {
            at += step.length;
            continue;
        }
        const auto lead = static_cast<unsigned char>(text[at]);
        const bool starts_sequence = lead >= 0xC2 && lead <= 0xF4;
        if (starts_sequence && at + step.length >= text.size()) {
            return "incomplete utf-8 byte sequence from index " + std::to_string(first_index + at);
        }
        return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
               std::to_string(first_index + at);
    }
    return std::nullopt;
}

}  // namespace vantu::base
