/*
 * Evaluates a fitted surface at one normalized point for one channel. The variant's alternative
 * decides between the polynomial and the radial basis formula. The grouping of products and sums
 * must stay as it is, because the row kernels repeat it to give the same bits.
 */
#include "background/background_surface.hpp"

#include <algorithm>

namespace vantu::background {
namespace {

double evaluate_polynomial(const PolynomialSurface& surface, double u, double v, std::size_t channel) {
    const std::vector<double>& c = surface.coefficients[channel];
    double s = +0.0;
    std::size_t k = 0;
    // k runs on across the degrees: at t = 2 it reads c[3], c[4] and c[5].
    for (std::size_t t = 0; t <= surface.degree; ++t)
        for (std::size_t i = 0; i <= t; ++i, ++k) s = s + (basis_power(u, t - i) * c[k]) * basis_power(v, i);
    return s;
}

double evaluate_radial_basis(const RadialBasisSurface& surface, double u, double v, std::size_t channel) {
    const std::vector<double>& a = surface.coefficients[channel];
    const std::size_t n = surface.centers.size();
    const std::size_t m = std::min(a.size(), n);
    double s = -0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const Centre centre = surface.centers[j];
        const double dv = v - centre.v;
        s = s + a[j] * thin_plate_kernel(squared_distance(u - centre.u, dv * dv));
    }
    // The affine terms follow the weights: with 10 centres they are a[10], a[11] and a[12].
    return ((s + a[n]) + u * a[n + 1]) + v * a[n + 2];
}

}  // namespace

double evaluate_background_point(const BackgroundSurface& surface, double u, double v, std::size_t channel) {
    if (const auto* polynomial = std::get_if<PolynomialSurface>(&surface))
        return evaluate_polynomial(*polynomial, u, v, channel);
    return evaluate_radial_basis(std::get<RadialBasisSurface>(surface), u, v, channel);
}

}  // namespace vantu::background
