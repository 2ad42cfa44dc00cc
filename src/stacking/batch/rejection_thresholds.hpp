#pragma once

// Everything the leave-one-out test needs that depends only on the number of peers, built once
// per integration of n frames (every table has n + 1 entries).

#include <cstddef>
#include <utility>
#include <vector>

#include "stacking/batch/batch_options.hpp"

namespace vantu::stacking {

struct RejectionThresholds {
    // Entry j serves j - 1 peers: the multipliers of s below the mean at 2j and above it at
    // 2j + 1, side by side so a vector lane gathers the one its side needs.
    std::vector<double> predictive_bounds;
    // Entry i = 1 + 1/i: the predictive variance factor of i unit-weight peers.
    std::vector<double> unit_predictive_variance;
    // Entry j = E[max^2] of j standard normal values; 0 below 10.
    std::vector<double> max_square_expectation;
    // Re-inflates the variance of samples an earlier pass clipped at the limits.
    double variance_correction = 1.0;
    float minimum_sigma = 0.0f;

    // Entry j as (below, above).
    std::pair<double, double> predictive_bound(std::size_t j) const {
        return {predictive_bounds.at(2 * j), predictive_bounds.at(2 * j + 1)};
    }
};

// From options validate_batch_stack_options accepted.
RejectionThresholds build_rejection_thresholds(std::size_t frame_count, const BatchStackOptions& options);

}  // namespace vantu::stacking
