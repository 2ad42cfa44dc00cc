#pragma once

// The scratch directory that keeps admitted frames, registered onto the reference grid but
// not normalized, for reintegration. Registrations running at once share only its staging
// counter, which numbers the files of frames not yet admitted.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "stacking/normalization/background_sample_layout.hpp"

namespace vantu::stacking {

class RetainedFrameStore {
public:
    // A store over an existing directory; the layout is present for "local-background" stacks.
    RetainedFrameStore(std::filesystem::path directory, std::optional<BackgroundSampleLayout> sample_layout)
        : directory_(std::move(directory)), sample_layout_(std::move(sample_layout)) {}

    const std::filesystem::path& directory() const { return directory_; }
    const BackgroundSampleLayout* sample_layout() const { return sample_layout_ ? &*sample_layout_ : nullptr; }

    // A staging number no other caller gets.
    std::uint64_t take_staging_number() { return staging_counter_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::filesystem::path directory_;
    std::optional<BackgroundSampleLayout> sample_layout_;
    std::atomic<std::uint64_t> staging_counter_ = 0;
};

}  // namespace vantu::stacking
