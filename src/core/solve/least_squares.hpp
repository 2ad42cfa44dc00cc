#pragma once

// The small dense solvers of the plate fits.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/wcs/wcs.hpp"

namespace vantu::core {

// X = a·x + b·y + c, Y = d·x + e·y + f.
struct PixelAffine {
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;

    std::array<double, 2> apply(double x, double y) const { return {a * x + b * y + c, d * x + e * y + f}; }
};

// The map back, or none when `affine`'s determinant is below 1e-30 in magnitude (or NaN).
std::optional<PixelAffine> inverse_affine(const PixelAffine& affine);

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Gaussian elimination of a 3 × 3 matrix with partial pivoting (ties to the lower row), kept
// so that several right-hand sides reuse it; each solve does exactly the operations a full
// elimination of [M | r] would do.
class Elimination3x3 {
public:
    // None when a pivot's magnitude is below 1e-30.
    static std::optional<Elimination3x3> of(const Matrix3& m);
    std::array<double, 3> solve(std::array<double, 3> r) const;

private:
    Matrix3 upper_{};                    // rows after elimination, in pivot order
    std::array<std::size_t, 3> pivot_{};  // row swapped into place at step k
    double factor_[3][3] = {};            // factor_[k][i]: multiple of row k taken from row i
};

std::optional<std::array<double, 3>> solve_linear_3x3(const Matrix3& m, const std::array<double, 3>& r);

// (x, y) -> (X, Y)
struct AffinePair {
    double x, y, X, Y;
};

// Least-squares affine over the pairs; none with fewer than 3 pairs or a singular system.
std::optional<PixelAffine> fit_affine_pairs(std::span<const AffinePair> pairs);

// Least squares by the normal equations; none when singular (pivot below 1e-12) or non-finite.
std::optional<std::vector<double>> solve_normal_equations(std::span<const std::vector<double>> rows,
                                                          std::span<const double> rhs);

// coefficient[i] · s^(p + q − 1) of term i; none when a result is not finite.
std::optional<std::vector<double>> rescale_sip_coefficients(double s, std::span<const double> coefficients,
                                                            std::span<const SipTerm> terms);

// Great-circle distance in arcseconds.
double angular_separation_arcsec(double ra1, double dec1, double ra2, double dec2);

}  // namespace vantu::core
