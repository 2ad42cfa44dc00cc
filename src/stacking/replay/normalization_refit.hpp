#pragma once

// The tile offsets of a "local-background" reintegration fitted again: every admitted frame
// against one reference background computed from all of them, from the frame's background
// samples, each frame at most once. Readers on several threads share the table.

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "stacking/live/live_stack.hpp"
#include "stacking/normalization/background_sample_layout.hpp"
#include "stacking/normalization/normalization_map.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

class NormalizationRefit {
public:
    NormalizationRefit(BackgroundSampleLayout layout, std::vector<float> reference_samples, std::size_t frame_count);

    const BackgroundSampleLayout& layout() const { return layout_; }

    // Frame `frame`'s map: its recorded per-channel mean gain, offsets fitted per tile against
    // the reference samples and filled from neighbours where a tile has too few. Fitted once;
    // later calls return the first fit. "background samples do not match the normalization"
    // when the samples or channels do not fit the layout.
    std::expected<NormalizationMap, StackError> normalize_replayed_frame(const AdmittedFrameRecord& record,
                                                                         std::size_t frame,
                                                                         std::span<const float> samples);

    // The same from the registered, not normalized frame's samples on the layout.
    std::expected<NormalizationMap, StackError> normalize_registered_frame(const AdmittedFrameRecord& record,
                                                                           std::size_t frame, const StackImage& image);

    std::optional<NormalizationMap> lookup(std::size_t frame) const;

private:
    BackgroundSampleLayout layout_;
    std::vector<float> reference_samples_;
    mutable std::mutex lock_;
    std::vector<std::optional<NormalizationMap>> fitted_;
};

// The map the passes apply to a frame: the refit's ("a frame's normalization was never
// fitted" when it has none) or, without a refit, the one recorded at admission.
std::expected<NormalizationMap, StackError> admitted_frame_normalization(const LiveStack& stack,
                                                                         const NormalizationRefit* refit,
                                                                         std::size_t frame);

}  // namespace vantu::stacking
