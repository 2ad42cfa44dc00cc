/*
 * Holds the small dense solvers behind the plate fits, plus the sky distance used to score them.
 * Least-squares problems are summed into normal equations and solved by Gaussian elimination with
 * row pivoting and back substitution. The 3 × 3 form splits this in two, recording the elimination
 * first and applying it to a right-hand side afterwards. Systems with too small a pivot yield an
 * empty optional, which callers must check.
 */
#include "core/solve/least_squares.hpp"

#include <cmath>
#include <utility>

#include "base/angle_units.hpp"

namespace vantu::core {
namespace {

// Eliminates the n × (n + 1) augmented matrix in place; none when a pivot is below `tiny`.
template <class Row>
std::optional<std::vector<double>> eliminate(std::vector<Row>& rows, std::size_t n, double tiny) {
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t pivot = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::abs(rows[i][k]) >= std::abs(rows[pivot][k])) pivot = i;  // ties: the lower row
        // The negated test also rejects a not-a-number pivot. The limit is absolute, so scaling
        // the whole system changes what counts as degenerate.
        if (!(std::abs(rows[pivot][k]) >= tiny)) return std::nullopt;
        std::swap(rows[k], rows[pivot]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double factor = rows[i][k] / rows[k][k];
            // Running j up to n carries the right-hand side in the last column through the same
            // steps.
            for (std::size_t j = k; j <= n; ++j) rows[i][j] -= factor * rows[k][j];
        }
    }
    std::vector<double> solution(n);
    // Works upward from the last row, whose only unknown is its own; the test before the decrement
    // lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        double sum = rows[i][n];
        for (std::size_t j = i + 1; j < n; ++j) sum -= rows[i][j] * solution[j];
        solution[i] = sum / rows[i][i];
    }
    return solution;
}

}  // namespace

std::optional<PixelAffine> inverse_affine(const PixelAffine& t) {
    const double det = t.a * t.e - t.b * t.d;
    if (!(std::abs(det) >= 1e-30)) return std::nullopt;
    // The shift has to be undone in the new scale: for a = e = 2, c = 10 and the rest zero, det is
    // 4 and the inverse has a = 0.5 and c = -20 / 4 = -5.
    return PixelAffine{t.e / det, -t.b / det, (t.b * t.f - t.c * t.e) / det,
                       -t.d / det, t.a / det, (t.c * t.d - t.a * t.f) / det};
}

std::optional<Elimination3x3> Elimination3x3::of(const Matrix3& m) {
    Elimination3x3 e;
    e.upper_ = m;
    for (std::size_t k = 0; k < 3; ++k) {
        std::size_t pivot = k;
        for (std::size_t i = k + 1; i < 3; ++i)
            if (std::abs(e.upper_[i][k]) >= std::abs(e.upper_[pivot][k])) pivot = i;  // ties: the lower row
        if (!(std::abs(e.upper_[pivot][k]) >= 1e-30)) return std::nullopt;
        // Pivot and factors are stored by step, using the row positions of that moment, so later
        // swaps need not reorder earlier factors.
        e.pivot_[k] = pivot;
        std::swap(e.upper_[k], e.upper_[pivot]);
        for (std::size_t i = k + 1; i < 3; ++i) {
            const double factor = e.upper_[i][k] / e.upper_[k][k];
            e.factor_[k][i] = factor;
            for (std::size_t j = k; j < 3; ++j) e.upper_[i][j] -= factor * e.upper_[k][j];
        }
    }
    return e;
}

std::array<double, 3> Elimination3x3::solve(std::array<double, 3> r) const {
    // Replays swaps and subtractions in the order of() made them; doing all the swaps first would
    // pair factors with the wrong rows.
    for (std::size_t k = 0; k < 3; ++k) {
        std::swap(r[k], r[pivot_[k]]);
        for (std::size_t i = k + 1; i < 3; ++i) r[i] -= factor_[k][i] * r[k];
    }
    std::array<double, 3> x{};
    for (std::size_t i = 3; i-- > 0;) {
        double sum = r[i];
        for (std::size_t j = i + 1; j < 3; ++j) sum -= upper_[i][j] * x[j];
        // The divisor is a pivot that of() found to be at least 1e-30 in magnitude.
        x[i] = sum / upper_[i][i];
    }
    return x;
}

std::optional<std::array<double, 3>> solve_linear_3x3(const Matrix3& m, const std::array<double, 3>& r) {
    const auto elimination = Elimination3x3::of(m);
    if (!elimination) return std::nullopt;
    return elimination->solve(r);
}

// Fits X and Y separately against one shared matrix, as both depend on the same x, y and constant.
// Fewer than three pairs cannot fix three coefficients per axis, and points on one line make the
// matrix singular.
std::optional<PixelAffine> fit_affine_pairs(std::span<const AffinePair> pairs) {
    if (pairs.size() < 3) return std::nullopt;
    Matrix3 m{};
    std::array<double, 3> rx{}, ry{};
    for (const AffinePair& p : pairs) {
        m[0][0] += p.x * p.x;
        m[0][1] += p.x * p.y;
        m[0][2] += p.x;
        m[1][1] += p.y * p.y;
        m[1][2] += p.y;
        m[2][2] += 1.0;
        rx[0] += p.X * p.x;
        rx[1] += p.X * p.y;
        rx[2] += p.X;
        ry[0] += p.Y * p.x;
        ry[1] += p.Y * p.y;
        ry[2] += p.Y;
    }
    // Only the upper triangle was summed; the matrix is symmetric, so the rest is mirrored.
    m[1][0] = m[0][1];
    m[2][0] = m[0][2];
    m[2][1] = m[1][2];
    const auto abc = solve_linear_3x3(m, rx);
    if (!abc) return std::nullopt;
    const auto def = solve_linear_3x3(m, ry);
    if (!def) return std::nullopt;
    return PixelAffine{(*abc)[0], (*abc)[1], (*abc)[2], (*def)[0], (*def)[1], (*def)[2]};
}

// The first row sets the number of unknowns, so every used row must be at least that long.
std::optional<std::vector<double>> solve_normal_equations(std::span<const std::vector<double>> rows,
                                                          std::span<const double> rhs) {
    if (rows.empty()) return std::nullopt;
    const std::size_t m = rows.front().size();
    std::vector<std::vector<double>> normal(m, std::vector<double>(m + 1, 0.0));
    // Surplus rows or right-hand values without a partner are ignored.
    const std::size_t count = std::min(rows.size(), rhs.size());
    for (std::size_t r = 0; r < count; ++r) {
        const std::vector<double>& row = rows[r];
        for (std::size_t g = 0; g < m; ++g) {
            // A row (1, 2) with right-hand value 5 adds 1, 2, 5 to the first equation and 2, 4, 10
            // to the second.
            for (std::size_t h = 0; h < m; ++h) normal[g][h] += row[g] * row[h];
            normal[g][m] += row[g] * rhs[r];
        }
    }
    auto solution = eliminate(normal, m, 1e-12);
    if (!solution) return std::nullopt;
    // A pivot above the limit can still lead to overflow, so the result is checked as well.
    for (double value : *solution)
        if (!std::isfinite(value)) return std::nullopt;
    return solution;
}

std::optional<std::vector<double>> rescale_sip_coefficients(double s, std::span<const double> coefficients,
                                                            std::span<const SipTerm> terms) {
    const std::size_t count = std::min(coefficients.size(), terms.size());
    std::vector<double> result(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The power is one less than the term's degree: with s = 2, linear terms stay as they are,
        // quadratic ones double and cubic ones quadruple.
        result[i] = coefficients[i] * std::pow(s, static_cast<double>(terms[i].p + terms[i].q) - 1.0);
        if (!std::isfinite(result[i])) return std::nullopt;
    }
    return result;
}

// Takes degrees. The right ascensions enter only through the sine and cosine of their difference,
// so 359.9 and 0.1 on the equator come out 0.2 degrees apart.
double angular_separation_arcsec(double ra1, double dec1, double ra2, double dec2) {
    const double d1 = dec1 * base::kDegreesToRadians, d2 = dec2 * base::kDegreesToRadians;
    const double delta = (ra2 - ra1) * base::kDegreesToRadians;
    const double east = std::cos(d2) * std::sin(delta);
    const double north = std::cos(d1) * std::sin(d2) - std::sin(d1) * std::cos(d2) * std::cos(delta);
    const double y = std::sqrt(east * east + north * north);
    const double x = std::sin(d1) * std::sin(d2) + std::cos(d1) * std::cos(d2) * std::cos(delta);
    // The arctangent of sine and cosine stays accurate for tiny separations, where an arccosine
    // alone would lose most of its digits.
    return std::atan2(y, x) * base::kRadiansToDegrees * 3600.0;
}

}  // namespace vantu::core
