#pragma once

// k-fold cross-validation of a candidate surface on the accepted samples: the median held-out
// residual in units of each channel's robust sample spread.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "background/background_sample.hpp"
#include "background/surface_fit.hpp"

namespace vantu::background {

// None when a fold's fit fails or nothing is held out.
std::optional<double> validate_background_candidate(std::span<const BackgroundSample> samples, std::size_t width,
                                                    std::size_t height, std::size_t channels,
                                                    const BackgroundModelSpec& spec);

struct ScoredCandidate {
    BackgroundModelSpec spec;
    double error;
};

// The candidates that could be scored, in candidate order.
std::vector<ScoredCandidate> score_background_candidates(std::span<const BackgroundSample> samples, std::size_t width,
                                                         std::size_t height, std::size_t channels,
                                                         std::span<const BackgroundModelSpec> candidates);

}  // namespace vantu::background
