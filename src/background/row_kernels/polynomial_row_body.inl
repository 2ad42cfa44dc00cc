// The polynomial row loop, written once; included inside a target's namespace.

void evaluate_polynomial_row(double* __restrict row, std::size_t width, const double* coefficients,
                             std::uint8_t degree, const double* __restrict powers, double v) {
    for (std::size_t x = 0; x < width; ++x) row[x] = +0.0;
    std::size_t k = 0;
    for (std::size_t t = 0; t <= degree; ++t) {
        for (std::size_t i = 0; i <= t; ++i, ++k) {
            const double e = basis_power(v, i);
            const double c = coefficients[k];
            const double* __restrict u_power = powers + (t - i) * width;
            for (std::size_t x = 0; x < width; ++x) row[x] = row[x] + (u_power[x] * c) * e;
        }
    }
}
