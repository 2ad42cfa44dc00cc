#pragma once

// The fitted background record that a Python BackgroundModel owns, and the checks and
// summaries read from it.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "background/background_error.hpp"
#include "background/background_sample.hpp"
#include "background/background_surface.hpp"

namespace vantu::background {

struct BackgroundCandidateScore {
    std::string model;  // "polynomial_2", "radial_basis"
    double validation_error;
};

struct BackgroundModelSelection {
    std::string selected;
    std::vector<BackgroundCandidateScore> candidates;  // the scored candidates, in candidate order
};

struct BackgroundDiagnostics {
    std::size_t candidate_samples = 0;
    std::size_t accepted_samples = 0;
    std::size_t rejected_noise = 0;
    std::size_t rejected_residual = 0;
    std::size_t rejection_iterations = 0;
    std::size_t sample_radius = 0;
    std::size_t protected_regions = 0;  // no caller supplies protected regions
    std::optional<BackgroundModelSelection> model_selection;  // automatic requests only
};

struct BackgroundModel {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    BackgroundSurface surface;
    std::vector<double> reference;  // per channel
    std::vector<StoredBackgroundSample> samples;
    BackgroundDiagnostics diagnostics;
};

// "polynomial" or "radial_basis".
std::string_view surface_kind_text(const BackgroundSurface& surface);

// What must hold before a model is evaluated on an image: sizes, finite references, the
// surface's shape and finite coefficients.
std::expected<void, BackgroundError> validate_background_model(const BackgroundModel& model);

// Per channel, the median level of the accepted samples.
std::expected<std::vector<double>, BackgroundError> background_reference_levels(
    std::span<const BackgroundSample> samples, std::size_t channels);

struct SampleResiduals {
    std::size_t index;               // in the full sample list
    std::vector<double> residuals;   // value - surface, per channel
};

// For every accepted sample, in list order.
std::vector<SampleResiduals> background_residuals(std::span<const BackgroundSample> samples,
                                                  const BackgroundSurface& surface, std::size_t width,
                                                  std::size_t height, std::size_t channels);

}  // namespace vantu::background
