#pragma once

// Least-squares TAN solutions and SIP distortion passes from matched stars.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/solve/solve_error.hpp"
#include "core/wcs/wcs.hpp"

namespace vantu::core {

// An image position and its catalog star's standard coordinates (degrees) about the tangent point.
struct TangentPair {
    double x, y, xi, eta;
};

// The gnomonic frame about `tangent`: crpix (0, 0), identity cd, no SIP; its pixels are
// standard coordinates in degrees.
Wcs tangent_plane_wcs(SkyPosition tangent);

// The linear TAN solution about `tangent`.
std::expected<Wcs, CoreError> fit_tan_from_pairs(SkyPosition tangent, std::span<const TangentPair> pairs);

// A SIP solution refitted around `linear`'s crpix and cd, or none when any check declines.
std::optional<Wcs> fit_sip_pass(const Wcs& linear, std::span<const TangentPair> pairs, std::uint8_t requested_order,
                                std::uint32_t width, std::uint32_t height);

}  // namespace vantu::core
