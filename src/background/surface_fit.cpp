/*
 * Turns measured samples into one smooth surface per channel. fit_background_surface picks the
 * polynomial or radial-basis path from the spec; each path builds a linear system per channel and
 * hands it to solve_dense_system, whose solution becomes that channel's coefficients. Only
 * accepted samples take part. The spec is not checked on the way, so check_polynomial_spec or
 * check_radial_basis_spec has to pass first.
 */
#include "background/surface_fit.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"

namespace vantu::background {
namespace {

bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

std::expected<BackgroundSurface, BackgroundError> fit_polynomial_surface(std::span<const BackgroundSample> samples,
                                                                         std::size_t width, std::size_t height,
                                                                         std::size_t channels, PolynomialSpec spec) {
    PolynomialSurface surface;
    surface.degree = spec.degree;
    for (std::size_t c = 0; c < channels; ++c)
        surface.coefficients.push_back(
            VANTU_TRY(fit_polynomial_channel(samples, width, height, spec.degree, spec.ridge, c)));
    return surface;
}

std::expected<BackgroundSurface, BackgroundError> fit_radial_basis_surface(std::span<const BackgroundSample> samples,
                                                                           std::size_t width, std::size_t height,
                                                                           std::size_t channels, RadialBasisSpec spec) {
    std::vector<const BackgroundSample*> accepted;
    for (const BackgroundSample& sample : samples)
        if (sample.status == SampleStatus::accepted) accepted.push_back(&sample);
    // Row order makes the thinning below independent of the order the samples came in, except
    // among equal positions, where the stable sort keeps that order.
    std::stable_sort(accepted.begin(), accepted.end(), [](const BackgroundSample* a, const BackgroundSample* b) {
        return a->y != b->y ? a->y < b->y : a->x < b->x;
    });

    // Evenly thinned in row order; the first and the last sample are always kept.
    std::vector<const BackgroundSample*> controls;
    const std::size_t n = accepted.size(), m = spec.max_control_points;
    if (n > m) {
        // With n 100 and m 16 the indices run 0, 6, 13 and so on to 99; j = 1 gives 99 / 15 = 6.
        // As n > m, no index repeats. m must be at least 2.
        for (std::size_t j = 0; j < m; ++j) controls.push_back(accepted[j * (n - 1) / (m - 1)]);
    } else {
        controls = std::move(accepted);
    }
    if (controls.size() < 4) return std::unexpected(BackgroundError::not_enough_samples(controls.size(), 4));

    RadialBasisSurface surface;
    surface.smoothing = spec.smoothing;
    // centers[i] and controls[i] stay paired: fit_radial_basis_channel takes the position from one
    // and the weight and value from the other.
    for (const BackgroundSample* control : controls)
        surface.centers.push_back({normalized_coordinate(control->x, width), normalized_coordinate(control->y, height)});
    for (std::size_t c = 0; c < channels; ++c)
        surface.coefficients.push_back(VANTU_TRY(fit_radial_basis_channel(surface.centers, controls, spec.smoothing, c)));
    return surface;
}

}  // namespace

std::string candidate_name(const BackgroundModelSpec& spec) {
    if (const auto* polynomial = std::get_if<PolynomialSpec>(&spec))
        return "polynomial_" + std::to_string(polynomial->degree);
    return "radial_basis";
}

std::expected<void, BackgroundError> check_polynomial_spec(std::uint8_t degree, double ridge) {
    if (degree > 4) return std::unexpected(BackgroundError::invalid_configuration("polynomial degree must be between 0 and 4"));
    if (!finite_non_negative(ridge))
        return std::unexpected(BackgroundError::invalid_configuration("polynomial ridge must be finite and non-negative"));
    return {};
}

std::expected<void, BackgroundError> check_radial_basis_spec(double smoothing, std::size_t max_control_points) {
    if (!finite_non_negative(smoothing))
        return std::unexpected(
            BackgroundError::invalid_configuration("radial-basis smoothing must be finite and non-negative"));
    // The lower limit keeps the thinning's m - 1 above zero; the upper one holds the matrix to 515
    // x 515, as solving time grows with the cube of its side.
    if (max_control_points < 16 || max_control_points > 512)
        return std::unexpected(
            BackgroundError::invalid_configuration("radial-basis max_control_points must be between 16 and 512"));
    return {};
}

std::expected<BackgroundSurface, BackgroundError> fit_background_surface(std::span<const BackgroundSample> samples,
                                                                         std::size_t width, std::size_t height,
                                                                         std::size_t channels,
                                                                         const BackgroundModelSpec& spec) {
    if (const auto* polynomial = std::get_if<PolynomialSpec>(&spec))
        return fit_polynomial_surface(samples, width, height, channels, *polynomial);
    return fit_radial_basis_surface(samples, width, height, channels, std::get<RadialBasisSpec>(spec));
}

// Builds the normal equations: a sums w * basis[j] * basis[l] and b sums w * basis[j] * z. With no
// accepted sample the first column stays zero and the solver reports a singular fit; degree 0
// yields the weighted mean.
std::expected<std::vector<double>, BackgroundError> fit_polynomial_channel(std::span<const BackgroundSample> samples,
                                                                           std::size_t width, std::size_t height,
                                                                           std::uint8_t degree, double ridge,
                                                                           std::size_t channel) {
    const std::size_t terms = polynomial_term_count(degree);
    DenseMatrix a(terms, std::vector<double>(terms, 0.0));
    std::vector<double> b(terms, 0.0);
    std::vector<double> basis(terms);
    for (const BackgroundSample& sample : samples) {
        if (sample.status != SampleStatus::accepted) continue;
        const double u = normalized_coordinate(sample.x, width), v = normalized_coordinate(sample.y, height);
        std::size_t k = 0;
        // Terms run by total degree, then by rising power of v: 1, u, v, u*u, u*v, v*v for degree
        // 2. The coefficients come back in this order.
        for (std::size_t t = 0; t <= degree; ++t)
            for (std::size_t i = 0; i <= t; ++i) basis[k++] = basis_power(u, t - i) * basis_power(v, i);
        const double w = sample.weight, z = sample.values[channel];
        for (std::size_t j = 0; j < terms; ++j) {
            const double weighted = basis[j] * w;
            b[j] = weighted * z + b[j];
            for (std::size_t l = 0; l < terms; ++l) a[j][l] = weighted * basis[l] + a[j][l];
        }
    }
    // The ridge scales with the mean diagonal (at least 1) and spares the constant term.
    double trace = -0.0;
    for (std::size_t j = 0; j < terms; ++j) trace += a[j][j];
    // A diagonal sum of 60 over 3 terms has mean 20, so ridge 0.01 adds 0.2; a mean of 0.3 counts
    // as 1 and adds 0.01.
    const double lambda = ridge * std::fmax(trace / static_cast<double>(terms), 1.0);
    for (std::size_t j = 1; j < terms; ++j) a[j][j] += lambda;
    return solve_dense_system(std::move(a), std::move(b));
}

// Solves for n kernel coefficients followed by the affine three (constant, u, v). The matrix is
// the same for every channel; only b changes.
std::expected<std::vector<double>, BackgroundError> fit_radial_basis_channel(
    std::span<const Centre> centers, std::span<const BackgroundSample* const> control_samples, double smoothing,
    std::size_t channel) {
    const std::size_t n = centers.size(), size = n + 3;
    DenseMatrix a(size, std::vector<double>(size, 0.0));
    std::vector<double> b(size, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const Centre ci = centers[i];
        for (std::size_t j = 0; j < n; ++j) {
            const double dv = ci.v - centers[j].v;
            a[i][j] = thin_plate_kernel(squared_distance(ci.u - centers[j].u, dv * dv));
        }
        // Smoothing lets the surface miss a sample, more so at low weight: weight 0.5 doubles the
        // term. The floor of 0.05 limits it to 20 times smoothing and avoids a division by zero.
        a[i][i] = a[i][i] + smoothing / std::fmax(control_samples[i]->weight, 0.05);
        a[i][n] = 1.0;
        a[i][n + 1] = ci.u;
        a[i][n + 2] = ci.v;
        // These mirrored rows, with zero right-hand sides, make the kernel coefficients sum to
        // zero, also when weighted by u or v, so linear trends fall to the affine part.
        a[n][i] = 1.0;
        a[n + 1][i] = ci.u;
        a[n + 2][i] = ci.v;
        b[i] = control_samples[i]->values[channel];
    }
    return solve_dense_system(std::move(a), std::move(b));
}

// Reduces the matrix to the identity, so rhs turns into the solution. For 2x + y = 5 and x + 3y =
// 10, column 0 leaves x + 0.5y = 2.5 and 2.5y = 7.5; column 1 then gives x = 1, y = 3.
std::expected<std::vector<double>, BackgroundError> solve_dense_system(DenseMatrix matrix, std::vector<double> rhs) {
    const std::size_t n = rhs.size();
    std::vector<double> pivot_row;
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t p = j;
        std::uint64_t largest = 0;
        for (std::size_t k = j; k < n; ++k) {
            // With the sign cleared, the bits of a double read as an integer sort in numeric
            // order.
            const auto magnitude = std::bit_cast<std::uint64_t>(std::fabs(matrix[k][j]));
            if (magnitude >= largest) {
                largest = magnitude;
                p = k;
            }
        }
        if (std::bit_cast<double>(largest) <= 1e-14) return std::unexpected(BackgroundError::singular_fit());
        // Matrix and rhs rows move together; columns are not swapped, so rhs[j] ends as unknown j.
        std::swap(matrix[j], matrix[p]);
        std::swap(rhs[j], rhs[p]);

        // Copied first, as the loop's first step overwrites matrix[j][j] with 1.
        const double e = matrix[j][j];
        for (std::size_t k = j; k < n; ++k) matrix[j][k] /= e;
        rhs[j] /= e;
        pivot_row.assign(matrix[j].begin(), matrix[j].end());
        // Clears the column above the pivot as well as below, so no back substitution is needed.
        // Starting at l = j is enough because the pivot row is already zero in earlier columns.
        for (std::size_t k = 0; k < n; ++k) {
            if (k == j) continue;
            const double f = matrix[k][j];
            if (f == 0.0) continue;
            for (std::size_t l = j; l < n; ++l) matrix[k][l] = matrix[k][l] - pivot_row[l] * f;
            rhs[k] = rhs[k] - f * rhs[j];
        }
    }
    return rhs;
}

}  // namespace vantu::background
