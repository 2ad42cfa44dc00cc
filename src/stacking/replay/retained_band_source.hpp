#pragma once

// The band source of reintegration over a store that keeps every frame: rows of
// "frame-{i}.f32" read by a seek and normalized with the frame's map as they arrive, the rows of
// the next band asked of the kernel ahead. Each read checks the file's header and length again,
// also on a file kept open from an earlier band.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "platform/files/readable_file.hpp"
#include "stacking/batch/batch_options.hpp"
#include "stacking/batch/bands/band_source.hpp"
#include "stacking/normalization/local_normalization_rows.hpp"
#include "stacking/normalization/normalization_map.hpp"
#include "stacking/replay/retained_frame_store.hpp"

namespace vantu::stacking {

class RetainedBandSource final : public BandSource {
public:
    // Slot s is admitted frame `frames[s]`, normalized with `maps[s]`. Borrows the store.
    RetainedBandSource(const RetainedFrameStore& store, BatchShape shape, std::vector<std::size_t> frames,
                       std::vector<NormalizationMap> maps);
    RetainedBandSource(const RetainedBandSource&) = delete;
    RetainedBandSource& operator=(const RetainedBandSource&) = delete;

    // Whole rows only. Every failure is "cannot read admitted frame {n} back from {path}:
    // {cause}" (n 1-based); a header, size or row run that does not fit the stack gives the
    // cause "it does not match the stack's shape".
    std::expected<void, StackError> read_rows(std::size_t slot, std::size_t first_row,
                                              std::span<float> samples) override;

private:
    const RetainedFrameStore& store_;
    BatchShape shape_;
    std::vector<std::size_t> frames_;
    std::vector<NormalizationMap> maps_;
    std::vector<NormalizationAxisWeights> columns_;  // borrow maps_
    std::vector<bool> identity_;                     // maps_[s].is_identity()
    // Files of the first slots, opened on their first read and kept for the later bands.
    std::vector<std::optional<platform::ReadableFile>> open_files_;
};

}  // namespace vantu::stacking
