/*
 * Expands a line list by running its words as instructions. A word's upper part selects the
 * operation and its low 12 bits carry the data; operations change the current value, advance along
 * the line or write pixels, starting from value 1 and an all-zero result.
 */
#include "fits/plio_decode.hpp"

#include <algorithm>

namespace vantu::fits {

std::expected<std::vector<std::int64_t>, FitsError> plio_decode(std::span<const std::int16_t> words,
                                                                std::uint64_t count) {
    const auto ends_early = [] { return std::unexpected(FitsError::malformed("PLIO line list ends early")); };
    if (words.size() < 3) return ends_early();
    std::int64_t length, index;
    if (words[2] > 0) {
        length = words[2];
        index = 3;
    } else {
        if (words.size() < 5) return ends_early();
        // Long header: words 3 and 4 form the length, so 100 and 2 give 65,636, and word 1 tells
        // where the instructions start.
        length = std::int64_t{words[4]} * 32768 + words[3];
        index = words[1];
    }

    std::vector<std::int64_t> pixels(count, 0);
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX / 2));
    std::int64_t value = 1;     // pv
    std::int64_t position = 1;  // x, 1-based
    std::int64_t out = 0;       // o
    for (; index < length && position <= n; ++index) {
        if (index < 0 || static_cast<std::uint64_t>(index) >= words.size()) return ends_early();
        const int word = words[static_cast<std::size_t>(index)];
        const int opcode = word / 4096;
        const int data = word & 4095;
        switch (opcode) {
            case 0:
            case 4:
            case 5: {
                const std::int64_t last = position + data - 1;
                // Clips the run at the last pixel: position 8, data 5 and 10 pixels give 3. Opcode
                // 0 just skips, leaving zeros.
                const std::int64_t run = std::max<std::int64_t>(std::min(last, n) - position + 1, 0);
                if (opcode == 4) std::fill_n(pixels.begin() + out, run, value);
                if (opcode == 5 && run > 0 && last <= n) pixels[static_cast<std::size_t>(out + run - 1)] = value;
                out += run;
                position = last + 1;
                break;
            }
            case 1:
                if (static_cast<std::uint64_t>(index) + 1 >= words.size()) return ends_early();
                // The next word supplies the bits above the low 12: data 5 and then 2 give 8197.
                value = (std::int64_t{words[static_cast<std::size_t>(++index)]} << 12) | data;
                break;
            case 2: value += data; break;
            case 3: value -= data; break;
            case 6:
            case 7:
                value += opcode == 6 ? data : -data;
                // out equals position - 1 here, so the loop condition keeps this index in range.
                pixels[static_cast<std::size_t>(out++)] = value;
                ++position;
                break;
            default: break;  // negative opcodes carry nothing
        }
    }
    return pixels;
}

}  // namespace vantu::fits
