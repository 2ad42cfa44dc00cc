// The loop of swap_words_xor, written once. Included inside a target namespace that defines
// kWordsPerStep and swap_step(in, mask, out), which loads all its input before storing.

void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out) {
    std::size_t i = 0;
    for (; i + kWordsPerStep <= words; i += kWordsPerStep) swap_step(in + 2 * i, mask, out + i);
    for (; i < words; ++i) {
        const auto hi = static_cast<std::uint16_t>(in[2 * i]);
        const auto lo = static_cast<std::uint16_t>(in[2 * i + 1]);
        out[i] = static_cast<std::uint16_t>(((hi << 8) | lo) ^ mask);
    }
}
