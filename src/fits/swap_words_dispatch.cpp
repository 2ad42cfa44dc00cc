/*
 * Routes the public word-swapping calls to one processor build, picked on first use and kept for
 * the rest of the run. The list of runnable builds is separate, so different builds can be called
 * side by side.
 */
#include "fits/swap_words.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::fits {

namespace {

constexpr platform::TargetBuild<const SwapWordsBuild*> kBuilds[] = {
    {platform::CpuTarget::avx2, &avx2::swap_words_build},
    {platform::CpuTarget::sse41, &sse41::swap_words_build},
    {platform::CpuTarget::baseline, &baseline::swap_words_build},
};

const SwapWordsBuild& chosen_build() {
    // Initialised once, even when several threads make the first call together; later calls just
    // read the reference.
    static const SwapWordsBuild& chosen = *platform::best_build(kBuilds);
    return chosen;
}

}  // namespace

std::span<const SwapWordsBuild> runnable_swap_words_builds() {
    // The returned span points into this vector, which is static so that the span stays valid
    // after the call.
    static const std::vector<SwapWordsBuild> runnable = platform::runnable_builds(kBuilds);
    return runnable;
}

void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out) {
    chosen_build().words16_xor(in, words, mask, out);
}

void swap_words32_in_place(std::byte* bytes, std::size_t words) { chosen_build().words32(bytes, words); }

void swap_words64_in_place(std::byte* bytes, std::size_t words) { chosen_build().words64(bytes, words); }

}  // namespace vantu::fits
