#pragma once

// Verdict codes of one sample each (0 not finite, 1 rejected, 2 integrated), packed 32 to a
// 64-bit word, least significant first.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vantu::stacking {

// ORs `count` codes into `words` from code position `first_code` (0 to 31) of word 0; the
// words must cover first_code + count codes. Bits already set stay set.
inline void pack_two_bit_codes(std::uint64_t* words, std::size_t word_count, std::size_t first_code,
                               const std::uint8_t* codes, std::size_t count) {
    if (first_code >= 32 || (first_code + count + 31) / 32 > word_count)
        throw std::logic_error("code words do not cover the codes packed into them");
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t position = first_code + c;
        words[position / 32] |= static_cast<std::uint64_t>(codes[c] & 3u) << (2 * (position % 32));
    }
}

}  // namespace vantu::stacking
