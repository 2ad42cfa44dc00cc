#pragma once

// A registered frame written into the retained-frame store before it is admitted, as
// "staged-{n}.f32" (width, height, channels, samples) and, with background samples,
// "staged-{n}.samples" (count, samples).

#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "stacking/replay/retained_frame_store.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct StagedFrame {
    std::filesystem::path image_path;
    std::optional<std::filesystem::path> samples_path;
};

// None when the frame file cannot be written; a samples file that fails is dropped alone.
// A file that failed part-way is removed.
std::optional<StagedFrame> stage_registered_frame(RetainedFrameStore& store, const StackImage& image,
                                                  const std::optional<std::vector<float>>& samples, bool raw);

// Staged files that are removed when dropped, unless kept.
class StagedFrameFiles {
public:
    StagedFrameFiles() = default;
    explicit StagedFrameFiles(std::optional<StagedFrame> staged) : staged_(std::move(staged)) {}
    StagedFrameFiles(StagedFrameFiles&& other) noexcept : staged_(std::exchange(other.staged_, std::nullopt)) {}
    StagedFrameFiles& operator=(StagedFrameFiles&& other) noexcept;
    ~StagedFrameFiles();

    std::optional<StagedFrame> keep() && { return std::exchange(staged_, std::nullopt); }

private:
    std::optional<StagedFrame> staged_;
};

}  // namespace vantu::stacking
