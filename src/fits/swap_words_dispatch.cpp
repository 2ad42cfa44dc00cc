#include <vector>

#include "fits/swap_words.hpp"
#include "platform/cpu_features.hpp"

namespace vantu::fits {

namespace {

struct TargetBuild {
    platform::CpuTarget target;
    SwapWordsBuild build;
};

constexpr TargetBuild kBuilds[] = {
    {platform::CpuTarget::avx2, {"avx2", avx2::swap_words_xor}},
    {platform::CpuTarget::sse41, {"sse41", sse41::swap_words_xor}},
    {platform::CpuTarget::baseline, {"baseline", baseline::swap_words_xor}},
};

}  // namespace

std::span<const SwapWordsBuild> runnable_swap_words_builds() {
    static const std::vector<SwapWordsBuild> runnable = [] {
        std::vector<SwapWordsBuild> builds;
        for (const TargetBuild& entry : kBuilds)
            if (platform::cpu_supports(entry.target)) builds.push_back(entry.build);
        return builds;
    }();
    return runnable;
}

void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out) {
    static const SwapWordsXor chosen = runnable_swap_words_builds().front().kernel;
    chosen(in, words, mask, out);
}

}  // namespace vantu::fits
