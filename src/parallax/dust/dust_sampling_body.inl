// The bilinear read of the dust layer, written once: included by dust_layer.cpp and inside the
// namespace of every processor build of the drawing kernels. Bilinear between cell centres,
// flat beyond the outermost ones.

inline float dust_transmission_at(const DustLayer& layer, double x, double y) {
    // Clamped by comparisons rather than fmin/fmax, which are library calls: a NaN goes to 0
    // as with fmax, and the sign of a zero cannot change the result.
    const auto grid = [](double at, double last) {
        const double low = at > 0.0 ? at : 0.0;
        return low < last ? low : last;
    };
    const double gx = grid(x / layer.cell - 0.5, static_cast<double>(layer.cols - 1));
    const double gy = grid(y / layer.cell - 0.5, static_cast<double>(layer.rows - 1));
    const auto i0 = static_cast<std::size_t>(gx);
    const auto j0 = static_cast<std::size_t>(gy);
    const std::size_t i1 = i0 + 1 < layer.cols ? i0 + 1 : layer.cols - 1;
    const std::size_t j1 = j0 + 1 < layer.rows ? j0 + 1 : layer.rows - 1;
    const auto fx = static_cast<float>(gx - static_cast<double>(i0));
    const auto fy = static_cast<float>(gy - static_cast<double>(j0));
    const float* values = layer.values.data();
    const auto v = [&](std::size_t i, std::size_t j) { return values[j * layer.cols + i]; };
    return (1.0f - fy) * ((1.0f - fx) * v(i0, j0) + fx * v(i1, j0)) + fy * ((1.0f - fx) * v(i0, j1) + fx * v(i1, j1));
}
