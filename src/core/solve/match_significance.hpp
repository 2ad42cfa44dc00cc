#pragma once

// Whether a plate fit matched far more stars than chance gives. Under a wrong transform each
// image star still finds a reference star within the match radius, with the chance that the
// reference stars' density over the field gives, so its matched count is binomial. A search
// that tried many correspondences and kept the best multiplies that chance by their number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/solve/plate_fit.hpp"
#include "core/solve/least_squares.hpp"

namespace vantu::core {

// The most a returned solution may owe to chance.
inline constexpr double false_alarm_rate = 1e-9;

// P(X ≥ matched) for X binomial with `tried` draws of probability `p`.
double binomial_upper_tail(std::uint64_t matched, std::uint64_t tried, double p);

// The matches chance gives when each of `tried` stars finds a partner within `radius` with the
// chance that `density` partners per unit area give, and the chance that one of `trials` wrong
// transforms matches `matched` of them or more.
ChanceMatches chance_of_matching(std::uint64_t matched, std::uint64_t tried, double density, double radius,
                                 double trials);

// "14 of 200 stars matched where chance gives 4.9 (false-alarm probability 3.2e-1 over 8600
// {what} tried)".
std::string chance_match_text(std::uint64_t matched, const ChanceMatches& chance, std::string_view what);

// `transform` maps image pixels to the reference plane (the fit's last refinement), `radius`
// is the refinement's match radius on that plane; the correspondences tried count once for
// every hypothesis the hint stands among.
ChanceMatches chance_matches(const PlateFit& fit, const PixelAffine& transform, std::size_t image_stars,
                             const ReferenceSet& references, double radius, double correspondences,
                             const SolveHint& hint, std::uint32_t width, std::uint32_t height);

// Whether the fit's false-alarm probability is below the rate.
bool plate_fit_significant(const PlateFit& fit);

}  // namespace vantu::core
