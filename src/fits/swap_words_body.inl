// The loops of the word kernels, written once. Included inside a target namespace that
// defines kWordsPerStep and swap_step(in, mask, out) for the 16-bit kernel, which loads all
// its input before storing, and kBytesPerStep and reverse_step<word bytes>(bytes) for the
// in-place ones, and kBuildName.

namespace {

void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out) {
    std::size_t i = 0;
    for (; i + kWordsPerStep <= words; i += kWordsPerStep) swap_step(in + 2 * i, mask, out + i);
    for (; i < words; ++i) {
        const auto hi = static_cast<std::uint16_t>(in[2 * i]);
        const auto lo = static_cast<std::uint16_t>(in[2 * i + 1]);
        out[i] = static_cast<std::uint16_t>(((hi << 8) | lo) ^ mask);
    }
}

template <class Word>
void swap_words_in_place(std::byte* bytes, std::size_t words) {
    constexpr std::size_t kStepWords = kBytesPerStep / sizeof(Word);
    std::size_t i = 0;
    for (; i + kStepWords <= words; i += kStepWords) reverse_step<sizeof(Word)>(bytes + i * sizeof(Word));
    for (; i < words; ++i) {
        const Word word = load_big_endian<Word>(bytes + i * sizeof(Word));
        std::memcpy(bytes + i * sizeof(Word), &word, sizeof word);
    }
}

}  // namespace

const SwapWordsBuild swap_words_build{kBuildName, swap_words_xor, swap_words_in_place<std::uint32_t>,
                                      swap_words_in_place<std::uint64_t>};
