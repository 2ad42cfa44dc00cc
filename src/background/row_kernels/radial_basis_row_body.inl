// The thin-plate row loop, written once; included inside a target's namespace. Columns are
// taken in blocks so the kernel values and the row segments of a block stay in the first-level
// cache across all centres; each column still sees the terms in centre order.

void evaluate_radial_basis_row(double* __restrict row, std::size_t width, std::size_t channels,
                               double* __restrict kernel, const double* __restrict xs, double v,
                               const Centre* centers, std::size_t center_count,
                               const double* const* coefficient_sets) {
    constexpr std::size_t block = 256;
    for (std::size_t i = 0; i < channels * width; ++i) row[i] = -0.0;
    for (std::size_t begin = 0; begin < width; begin += block) {
        const std::size_t end = begin + block < width ? begin + block : width;
        for (std::size_t j = 0; j < center_count; ++j) {
            const double uj = centers[j].u;
            const double dv = v - centers[j].v;
            const double dv2 = dv * dv;
            for (std::size_t x = begin; x < end; ++x) kernel[x] = thin_plate_kernel(squared_distance(xs[x] - uj, dv2));
            for (std::size_t c = 0; c < channels; ++c) {
                const double a = coefficient_sets[c][j];
                double* __restrict segment = row + c * width;
                for (std::size_t x = begin; x < end; ++x) segment[x] = segment[x] + kernel[x] * a;
            }
        }
    }
    for (std::size_t c = 0; c < channels; ++c) {
        const double* a = coefficient_sets[c];
        const double a0 = a[center_count], ax = a[center_count + 1], ay = v * a[center_count + 2];
        double* __restrict segment = row + c * width;
        for (std::size_t x = 0; x < width; ++x) segment[x] = (xs[x] * ax + (segment[x] + a0)) + ay;
    }
}
