#pragma once

#include <cstdint>
#include <expected>

#include "core/solve/plate_fit.hpp"
#include "core/solve/solve_error.hpp"
#include "core/solve/least_squares.hpp"

namespace vantu::core {

// Refines a rough image-to-reference-plane affine by three passes of one-to-one matching,
// fits the TAN solution about the image centre and, for sip_order ≥ 2, up to two verified
// SIP passes. `transform` holds the last successful refinement on return.
std::expected<PlateFit, CoreError> fit_tan_sip(PixelAffine& transform, const StarList& image_stars,
                                               const ReferenceSet& references, double radius,
                                               const Wcs& reference_wcs, std::uint8_t sip_order, std::uint32_t width,
                                               std::uint32_t height);

}  // namespace vantu::core
