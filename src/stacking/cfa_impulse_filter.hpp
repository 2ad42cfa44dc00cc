#pragma once

// The cosmetic filter: isolated hot and cold samples become the median of their same-colour
// neighbours (two pixels away on a CFA frame, adjacent pixels of the channel otherwise).

#include <cstdint>
#include <expected>
#include <optional>

#include "fits/fits_frame_keywords.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct ImpulseFilterOptions {
    float low_sigma;   // below the local median: cold samples
    float high_sigma;  // above it: hot samples
};

// A finite sample with at least five finite neighbours is replaced when it lies more than
// high_sigma (above) or low_sigma (below) robust sigmas from their median; tests read the
// unfiltered samples. Returns how many were replaced. Sigmas must be positive and finite, and
// a pattern needs a one-channel image; a failure leaves the image untouched.
std::expected<std::uint64_t, StackError> filter_cfa_impulses(StackImage& image,
                                                             std::optional<fits::BayerPattern> pattern,
                                                             const ImpulseFilterOptions& options);

}  // namespace vantu::stacking
