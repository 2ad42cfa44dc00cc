#pragma once

// Band-wise batch integration of registered frames of one shape: one band of rows of every
// frame in memory at a time, all three passes on it before the next, the next band read
// meanwhile.

#include <cstddef>
#include <expected>
#include <functional>

#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/batch_options.hpp"
#include "stacking/batch/bands/band_source.hpp"

namespace vantu::stacking {

// Called on the consuming thread as hook(band, band_count) before each band's kernels.
using BandHook = std::function<void(std::size_t band, std::size_t band_count)>;

// With `record_codes`, the result holds every frame's verdict codes.
std::expected<BatchIntegration, StackError> integrate_in_bands(BatchShape shape, std::size_t frame_count,
                                                               const BatchStackOptions& options, BandSource& source,
                                                               bool record_codes, const BandHook& hook);

}  // namespace vantu::stacking
