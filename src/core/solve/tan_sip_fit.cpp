/*
 * Fits pixel-to-sky solutions to matched stars by least squares. fit_tan_from_pairs reads a TAN
 * solution off an affine fit. fit_sip_pass starts from such a linear solution, fits polynomials in
 * the pixel offsets, folds their constant and linear terms into crpix and cd, and keeps the higher
 * terms as forward SIP. It then fits the inverse polynomials to the forward ones on a grid. A
 * failed check returns no solution and leaves the caller's linear one untouched.
 */
#include "core/solve/tan_sip_fit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/solve/least_squares.hpp"

namespace vantu::core {
namespace {

std::size_t term_count(unsigned order) { return (order + 1) * (order + 2) / 2; }

// One design row: u^p v^q over the terms (0^0 = 1).
std::vector<double> design_row(double u, double v, std::span<const SipTerm> terms) {
    std::vector<double> row(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) row[i] = std::pow(u, terms[i].p) * std::pow(v, terms[i].q);
    return row;
}

double coefficient(const std::vector<double>& coefficients, std::span<const SipTerm> terms, SipTerm term) {
    for (std::size_t i = 0; i < terms.size() && i < coefficients.size(); ++i)
        if (terms[i] == term) return coefficients[i];
    return 0.0;
}

}  // namespace

Wcs tangent_plane_wcs(SkyPosition tangent) {
    Wcs wcs;
    wcs.crval = {tangent.ra, tangent.dec};
    wcs.crpix = {0.0, 0.0};
    wcs.cd = {1.0, 0.0, 0.0, 1.0};
    return wcs;
}

std::expected<Wcs, CoreError> fit_tan_from_pairs(SkyPosition tangent, std::span<const TangentPair> pairs) {
    std::vector<AffinePair> affine_pairs;
    affine_pairs.reserve(pairs.size());
    for (const TangentPair& p : pairs) affine_pairs.push_back({p.x, p.y, p.xi, p.eta});
    const auto fit = fit_affine_pairs(affine_pairs);
    if (!fit) return std::unexpected(CoreError::solve("degenerate final fit"));
    // crpix is the pixel the fit maps onto the tangent point.
    const auto inverse = inverse_affine(*fit);
    if (!inverse) return std::unexpected(CoreError::solve("solution transform is singular"));
    Wcs wcs;
    wcs.crval = {tangent.ra, tangent.dec};
    // Standard coordinates are in degrees, so the affine's linear part is already in degrees per
    // pixel.
    wcs.cd = {fit->a, fit->b, fit->d, fit->e};
    // At the tangent point both standard coordinates are 0, so only the inverse's constant terms
    // remain.
    wcs.crpix = {inverse->c, inverse->f};
    return wcs;
}

std::optional<Wcs> fit_sip_pass(const Wcs& linear, std::span<const TangentPair> pairs, std::uint8_t requested_order,
                                std::uint32_t width, std::uint32_t height) {
    unsigned order = std::min<unsigned>(requested_order, 5);
    if (order < 2) return std::nullopt;
    // Three pairs are required per term, and the order drops until that holds: 40 pairs with order
    // 5 requested fall short of 63 and 45, then pass 30 at order 3. Fewer than 18 pairs give no
    // SIP fit.
    while (pairs.size() < 3 * term_count(order)) {
        if (order == 2) return std::nullopt;
        --order;
    }
    const auto [cd11, cd12, cd21, cd22] = linear.cd;
    const double det = cd11 * cd22 - cd12 * cd21;
    // The negated comparison rejects NaN as well as a tiny determinant, which the targets below
    // divide by.
    if (!(std::abs(det) >= 1e-18)) return std::nullopt;
    const double diagonal = std::max(std::hypot(static_cast<double>(width), static_cast<double>(height)), 1.0);
    // Dividing offsets by the diagonal keeps their high powers from swamping the low ones in the
    // normal equations.
    const double s = 1.0 / diagonal;
    const std::vector<SipTerm> all = sip_all_terms(static_cast<std::uint8_t>(order));
    const std::vector<SipTerm> high = sip_forward_terms(static_cast<std::uint8_t>(order));

    std::vector<std::vector<double>> rows;
    std::vector<double> target_u, target_v;
    rows.reserve(pairs.size());
    for (const TangentPair& p : pairs) {
        rows.push_back(design_row((p.x - linear.crpix[0]) * s, (p.y - linear.crpix[1]) * s, all));
        // The inverse of cd applied to (xi, eta) gives the pixel offset at which the linear
        // solution would place the star exactly. It is scaled by s like the inputs, so if the
        // linear solution were perfect the fit would return the offsets unchanged.
        target_u.push_back(s * (cd22 * p.xi - cd12 * p.eta) / det);
        target_v.push_back(s * (cd11 * p.eta - cd21 * p.xi) / det);
    }
    const auto fitted_u = solve_normal_equations(rows, target_u);
    if (!fitted_u) return std::nullopt;
    const auto fitted_v = solve_normal_equations(rows, target_v);
    if (!fitted_v) return std::nullopt;
    const auto cu = rescale_sip_coefficients(s, *fitted_u, all);
    const auto cv = rescale_sip_coefficients(s, *fitted_v, all);
    if (!cu || !cv) return std::nullopt;

    const double c00 = coefficient(*cu, all, {0, 0}), c10 = coefficient(*cu, all, {1, 0}),
                 c01 = coefficient(*cu, all, {0, 1});
    const double d00 = coefficient(*cv, all, {0, 0}), d10 = coefficient(*cv, all, {1, 0}),
                 d01 = coefficient(*cv, all, {0, 1});
    const double det_l = c10 * d01 - d10 * c01;
    // The fitted linear part must be invertible, since its inverse is used next, and each entry
    // must lie within 0.05 of the identity.
    if (!(std::abs(det_l) >= 1e-12) || std::abs(c10 - 1) > 0.05 || std::abs(d10) > 0.05 || std::abs(c01) > 0.05 ||
        std::abs(d01 - 1) > 0.05)
        return std::nullopt;
    const double inverse[2][2] = {{d01 / det_l, -c01 / det_l}, {-d10 / det_l, c10 / det_l}};
    // The constants are carried back through the linear part, which turns them into a move of
    // crpix, limited to 32 pixels.
    const double shift_x = inverse[0][0] * c00 + inverse[0][1] * d00;
    const double shift_y = inverse[1][0] * c00 + inverse[1][1] * d00;
    if (std::hypot(shift_x, shift_y) > 32.0) return std::nullopt;

    Wcs result;
    result.crval = linear.crval;
    result.crpix = {linear.crpix[0] - shift_x, linear.crpix[1] - shift_y};
    // The new cd is the old one times the fitted linear part. The SIP terms below are multiplied
    // by that part's inverse, because the new cd applies it again after them.
    result.cd = {cd11 * c10 + cd12 * d10, cd11 * c01 + cd12 * d01, cd21 * c10 + cd22 * d10, cd21 * c01 + cd22 * d01};
    SipDistortion sip;
    sip.order = static_cast<std::uint8_t>(order);
    for (const SipTerm& term : high) {
        const double u = coefficient(*cu, all, term), v = coefficient(*cv, all, term);
        sip.a.push_back(inverse[0][0] * u + inverse[0][1] * v);
        sip.b.push_back(inverse[1][0] * u + inverse[1][1] * v);
    }

    // A 4000 × 3000 image has a 5000 pixel diagonal, so neither offset may exceed 100 pixels at a
    // corner.
    const double limit = 0.02 * diagonal;
    const double corners[4][2] = {{0, 0}, {width - 1.0, 0}, {width - 1.0, height - 1.0}, {0, height - 1.0}};
    for (const auto& corner : corners) {
        const auto [f, g] = sip_forward_offset(sip, corner[0] - result.crpix[0], corner[1] - result.crpix[1]);
        if (!std::isfinite(f) || !std::isfinite(g) || std::abs(f) > limit || std::abs(g) > limit) return std::nullopt;
    }

    // The inverse polynomials, fitted on a 12 × 12 grid spanning the image.
    struct GridPoint {
        double u, v, U, V;
    };
    std::vector<GridPoint> grid;
    grid.reserve(144);
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i) {
            // Twelve samples span eleven intervals, so the first and last fall on the edge pixels.
            const double u = i * (width - 1.0) / 11.0 - result.crpix[0];
            const double v = j * (height - 1.0) / 11.0 - result.crpix[1];
            const auto [f, g] = sip_forward_offset(sip, u, v);
            grid.push_back({u, v, u + f, v + g});
        }
    std::vector<std::vector<double>> inverse_rows;
    std::vector<double> inverse_u, inverse_v;
    for (const GridPoint& point : grid) {
        // The inverse runs from corrected to raw offsets: the rows use U and V, and the targets
        // are the differences back to u and v.
        inverse_rows.push_back(design_row(point.U * s, point.V * s, all));
        inverse_u.push_back((point.u - point.U) * s);
        inverse_v.push_back((point.v - point.V) * s);
    }
    const auto fitted_ap = solve_normal_equations(inverse_rows, inverse_u);
    if (!fitted_ap) return std::nullopt;
    const auto ap = rescale_sip_coefficients(s, *fitted_ap, all);
    if (!ap) return std::nullopt;
    const auto fitted_bp = solve_normal_equations(inverse_rows, inverse_v);
    if (!fitted_bp) return std::nullopt;
    const auto bp = rescale_sip_coefficients(s, *fitted_bp, all);
    if (!bp) return std::nullopt;
    sip.ap = *ap;
    sip.bp = *bp;
    // Going from raw to corrected offsets and back must land within 0.1 pixel at each grid point;
    // NaN fails too.
    for (const GridPoint& point : grid) {
        const auto [F, G] = sip_inverse_offset(sip, point.U, point.V);
        if (!(std::hypot(point.U + F - point.u, point.V + G - point.v) <= 0.1)) return std::nullopt;
    }
    result.sip = std::move(sip);
    return result;
}

}  // namespace vantu::core
