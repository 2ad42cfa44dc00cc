#pragma once

// The fitting pipeline: the engine's checks of a request, the sample grid, then noise
// rejection, weights, model choice, the fit with residual rejection and the reference levels.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "background/background_error.hpp"
#include "background/background_inputs.hpp"
#include "background/background_model.hpp"
#include "background/background_sample.hpp"

namespace vantu::background {

enum class BackgroundModelForm { automatic, polynomial, radial_basis };

// ASCII letters lower-cased and "-" read as "_": "auto"/"automatic", "poly"/"polynomial",
// "rbf"/"radial_basis"; none for anything else.
std::optional<BackgroundModelForm> parse_background_model_name(std::string_view name);

// The smallest sample count the request can be fitted from.
std::size_t minimum_sample_count(const BackgroundModelRequest& request);

// Turns placed samples (all accepted, weight 1) into the fitted record. The result has passed
// validate_background_model.
std::expected<BackgroundModel, BackgroundError> fit_background_samples(std::vector<BackgroundSample> samples,
                                                                       std::size_t sample_radius, std::size_t width,
                                                                       std::size_t height, std::size_t channels,
                                                                       const BackgroundFitOptions& options);

std::expected<BackgroundModel, BackgroundError> fit_background_run(const BackgroundImageView& image,
                                                                   const BackgroundFitOptions& options);

}  // namespace vantu::background
