#pragma once

// Unaligned big-endian loads and stores of unsigned words.

#include <bit>
#include <cstddef>
#include <cstring>

namespace vantu::fits {

template <class Word>
Word load_big_endian(const std::byte* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return std::byteswap(word);
}

template <class Word>
void store_big_endian(Word word, std::byte* bytes) {
    word = std::byteswap(word);
    std::memcpy(bytes, &word, sizeof word);
}

}  // namespace vantu::fits
