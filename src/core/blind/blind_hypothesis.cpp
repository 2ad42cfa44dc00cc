/*
 * Fits an affine map from four image positions to an index pattern's standard coordinates, refuses
 * it unless it is close to a similarity at the expected scale, and turns it into a sky solution.
 */
#include "core/blind/blind_hypothesis.hpp"

#include <cmath>

#include "core/solve/least_squares.hpp"

namespace vantu::core {

std::optional<BlindHypothesis> pattern_hypothesis(const QuadPositions& canonical, const catalog::BlindPattern& pattern,
                                                  PixelPosition centre, double scale) {
    const double standard[4][2] = {{pattern.xi0, pattern.eta0},
                                   {pattern.xi1, pattern.eta1},
                                   {pattern.xi2, pattern.eta2},
                                   {pattern.xi3, pattern.eta3}};
    AffinePair pairs[4];
    for (int k = 0; k < 4; ++k) pairs[k] = {canonical[k].x, canonical[k].y, standard[k][0], standard[k][1]};
    const auto fit = fit_affine_pairs(pairs);
    if (!fit) return std::nullopt;
    const auto [a, b, c, d, e, f] = *fit;
    const double t = std::hypot(a, d), u = std::hypot(b, e);
    // Written so that a NaN anywhere refuses the pattern.
    if (!(t > 0.0 && u > 0.0)) return std::nullopt;
    // The cosine of the angle between the two pixel axes on the sky, 0 when they are
    // perpendicular.
    if (!(std::abs(a * b + d * e) / (t * u) <= 0.08)) return std::nullopt;
    if (!(std::abs(t / u - 1.0) <= 0.08)) return std::nullopt;
    // Degrees per pixel times 3600 gives arcseconds; at a `scale` of 2, fitted scales from 1.84 to
    // 2.16 pass.
    if (!(std::abs(std::sqrt(t * u) * 3600.0 / scale - 1.0) <= 0.08)) return std::nullopt;
    const double det = a * e - b * d;
    // The reference pixel below divides by this determinant.
    if (!(std::abs(det) >= 1e-18)) return std::nullopt;

    BlindHypothesis hypothesis;
    hypothesis.scale = scale;
    hypothesis.votes = 1;
    hypothesis.wcs.crval = {pattern.ref_ra, pattern.ref_dec};
    hypothesis.wcs.cd = {a, b, d, e};
    // Solves the fit for the pixel where both standard coordinates are zero, which is where
    // `crval` applies.
    hypothesis.wcs.crpix = {(b * f - c * e) / det, (c * d - a * f) / det};
    hypothesis.centre = wcs_pixel_to_world(hypothesis.wcs, centre.x, centre.y);
    if (!(std::isfinite(hypothesis.centre.ra) && std::isfinite(hypothesis.centre.dec))) return std::nullopt;
    return hypothesis;
}

}  // namespace vantu::core
