#pragma once

// k-fold cross-validation of a candidate surface on the accepted samples: the median held-out
// residual in units of each channel's robust sample spread. Each fold is fitted with the
// residual rejection of the final fit, so a surface is judged on the sky it keeps: a stiff
// surface that refuses an extended object's samples is not scored by the misfit they would
// have pulled into it.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "background/background_sample.hpp"
#include "background/residual_rejection.hpp"
#include "background/surface_fit.hpp"

namespace vantu::background {

// None when a fold's fit fails or nothing is held out.
std::optional<double> validate_background_candidate(std::span<const BackgroundSample> samples, std::size_t width,
                                                    std::size_t height, std::size_t channels,
                                                    const BackgroundModelSpec& spec,
                                                    const ResidualRejection& rejection);

struct ScoredCandidate {
    BackgroundModelSpec spec;
    double error;
};

// The candidates that could be scored, in candidate order.
std::vector<ScoredCandidate> score_background_candidates(std::span<const BackgroundSample> samples, std::size_t width,
                                                         std::size_t height, std::size_t channels,
                                                         std::span<const BackgroundModelSpec> candidates,
                                                         const ResidualRejection& rejection);

}  // namespace vantu::background
