#pragma once

// A surface fit followed by rounds of residual rejection and refits, shared by the final fit and
// by the cross-validation of candidates, so that a candidate is scored as it will be fitted.

#include <cstddef>
#include <expected>
#include <vector>

#include "background/background_error.hpp"
#include "background/background_sample.hpp"
#include "background/surface_fit.hpp"

namespace vantu::background {

struct ResidualRejection {
    double sigma;
    std::size_t iterations;
    std::size_t minimum_accepted;  // a round that would leave fewer accepted samples rejects nothing
};

struct RejectedFit {
    BackgroundSurface surface;
    std::size_t rounds;
};

// Fits `spec` to the accepted samples, then repeatedly gives the residual outliers the status
// rejected_residual and fits again; a round whose refit follows the kept samples no closer is
// undone and ends the rejection. A failing fit or refit ends the call with its error.
std::expected<RejectedFit, BackgroundError> fit_with_residual_rejection(std::vector<BackgroundSample>& samples,
                                                                        std::size_t width, std::size_t height,
                                                                        std::size_t channels,
                                                                        const BackgroundModelSpec& spec,
                                                                        const ResidualRejection& rejection);

}  // namespace vantu::background
