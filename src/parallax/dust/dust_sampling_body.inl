// The bilinear read of the dust layer, written once: included by dust_layer.cpp and inside the
// namespace of every processor build of the drawing kernels. Bilinear between cell centres,
// flat beyond the outermost ones.

// 1 / cell when that multiplies exactly as the division would (cell a power of two), else 0.
inline double exact_inverse_cell(const DustLayer& layer) {
    int exponent = 0;
    return __builtin_frexp(layer.cell, &exponent) == 0.5 ? 1.0 / layer.cell : 0.0;
}

// `inverse_cell` from exact_inverse_cell, or 0 to divide by the cell.
inline float dust_transmission_at(const DustLayer& layer, double x, double y, double inverse_cell = 0.0) {
    // Clamped by comparisons rather than fmin/fmax, which are library calls: a NaN goes to 0
    // as with fmax, and the sign of a zero cannot change the result.
    const auto grid = [](double at, double last) {
        const double low = at > 0.0 ? at : 0.0;
        return low < last ? low : last;
    };
    const double cx = inverse_cell != 0.0 ? x * inverse_cell : x / layer.cell;
    const double cy = inverse_cell != 0.0 ? y * inverse_cell : y / layer.cell;
    const double gx = grid(cx - 0.5, static_cast<double>(layer.cols - 1));
    const double gy = grid(cy - 0.5, static_cast<double>(layer.rows - 1));
    // Signed conversions are single instructions; the grid positions are never negative.
    const auto i0 = static_cast<std::size_t>(static_cast<std::int64_t>(gx));
    const auto j0 = static_cast<std::size_t>(static_cast<std::int64_t>(gy));
    const std::size_t i1 = i0 + 1 < layer.cols ? i0 + 1 : layer.cols - 1;
    const std::size_t j1 = j0 + 1 < layer.rows ? j0 + 1 : layer.rows - 1;
    const auto fx = static_cast<float>(gx - static_cast<double>(static_cast<std::int64_t>(i0)));
    const auto fy = static_cast<float>(gy - static_cast<double>(static_cast<std::int64_t>(j0)));
    const float* values = layer.values.data();
    const auto v = [&](std::size_t i, std::size_t j) { return values[j * layer.cols + i]; };
    return (1.0f - fy) * ((1.0f - fx) * v(i0, j0) + fx * v(i1, j0)) + fy * ((1.0f - fx) * v(i0, j1) + fx * v(i1, j1));
}
