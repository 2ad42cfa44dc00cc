#pragma once

// The text form in which digests are shown and compared: two lowercase hexadecimal digits
// per byte, in order.

#include <cstddef>
#include <span>
#include <string>

namespace vantu::base {

inline std::string digest_hex(std::span<const std::byte> digest) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::byte byte : digest) {
        text.push_back(digits[static_cast<unsigned>(byte) >> 4]);
        text.push_back(digits[static_cast<unsigned>(byte) & 15]);
    }
    return text;
}

}  // namespace vantu::base
