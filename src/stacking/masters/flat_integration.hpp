#pragma once

// Flats integrated from their scratch file in tiles that fit a fixed memory budget: the values
// of each output sample across all inputs are gathered, values far from their median (by a
// MAD-based sigma) are rejected and the rest averaged.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/buffer.hpp"
#include "stacking/masters/flat_scratch.hpp"
#include "stacking/masters/master_request.hpp"

namespace vantu::stacking {

inline constexpr std::uint64_t kFlatTileBudgetBytes = 67108864;  // 64 MiB

struct FlatIntegration {
    base::Buffer<float> output;
    std::vector<MasterInputStatistics> input_statistics;
    std::uint64_t accepted_samples = 0;
    std::uint64_t rejected_samples = 0;
    std::uint64_t masked_samples = 0;
    std::uint64_t masked_output_samples = 0;  // output samples with at least one masked input
    std::uint64_t minimum_coverage = 0;       // fewest accepted values of an output sample
    std::uint64_t maximum_coverage = 0;
    std::uint64_t low_coverage_samples = 0;   // output samples with fewer than 3 accepted values
    std::uint64_t fallback_pixels = 0;
};

// Samples per tile for `inputs` flats of `samples` each, or the size or budget error.
std::expected<std::uint64_t, StackError> flat_tile_length(std::uint64_t samples, std::uint64_t inputs);

// Consumes the scratch: the file is gone when this returns.
std::expected<FlatIntegration, StackError> integrate_flat_scratch(FlatScratch scratch,
                                                                  const MasterBuildRequest& request);

// What one task adds up over its output samples.
struct FlatTaskFigures {
    std::vector<MasterInputStatistics> inputs;  // per input
    std::uint64_t accepted = 0, rejected = 0, masked = 0, masked_outputs = 0;
    std::uint64_t minimum_coverage = UINT64_MAX, maximum_coverage = 0;
    std::uint64_t low_coverage = 0, shortfall = 0, fallback = 0;
};

// `values` holds `output.size()` samples of `inputs` values each, sample-major. Fails on an
// infinite value, or a NaN without a star mask.
std::expected<void, StackError> reject_flat_samples(std::span<float> values, std::size_t inputs,
                                                    std::span<float> output, const MasterBuildRequest& request,
                                                    FlatTaskFigures& figures);

// Whether every value is finite and no larger in size than the unscaled range of
// reject_flat_columns.
bool columns_sortable(std::span<const float> columns);

// reject_flat_samples without a star mask over values that pass columns_sortable, given twice:
// `values` sample-major, and `columns` input-major (input k of sample s at columns[k * count +
// s]), which is used up. The same outputs and figures, from all samples' columns sorted at once.
void reject_flat_columns(std::span<float> columns, std::span<const float> values, std::size_t inputs,
                         std::span<float> output, const MasterBuildRequest& request, FlatTaskFigures& figures);

}  // namespace vantu::stacking
