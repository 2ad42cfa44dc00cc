// The bilinear light read, written once: included by light_sampling.cpp and inside the
// namespace of every processor build of the drawing kernels, so each build inlines its own copy.

inline LightPixel bilinear_light(const LightPixel* pixels, std::size_t width, std::size_t height, float x, float y) {
    if (x != x) x = 0.0f;
    if (y != y) y = 0.0f;
    // floor(x) lies in [-1, width) exactly when x does.
    if (!(x >= -1.0f && y >= -1.0f && x < static_cast<float>(width) && y < static_cast<float>(height)))
        return {0.0f, 0.0f, 0.0f};
    auto column = static_cast<std::ptrdiff_t>(x);
    auto row = static_cast<std::ptrdiff_t>(y);
    if (static_cast<float>(column) > x) --column;
    if (static_cast<float>(row) > y) --row;
    const float fx = x - static_cast<float>(column);
    const float fy = y - static_cast<float>(row);
    const auto iw = static_cast<std::ptrdiff_t>(width);
    const auto ih = static_cast<std::ptrdiff_t>(height);
    if (column >= 0 && row >= 0 && column + 1 < iw && row + 1 < ih) {
        const LightPixel* upper = pixels + row * iw + column;
        const LightPixel* lower = upper + iw;
        LightPixel out;
        for (int c = 0; c < 3; ++c) {
            const float above = upper[0][c] * (1.0f - fx) + upper[1][c] * fx;
            const float below = lower[0][c] * (1.0f - fx) + lower[1][c] * fx;
            out[c] = above * (1.0f - fy) + below * fy;
        }
        return out;
    }
    // At the border: the texels inside, weighted, the others black.
    LightPixel out{0.0f, 0.0f, 0.0f};
    const float weights[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
    for (int k = 0; k < 4; ++k) {
        const std::ptrdiff_t cx = column + (k & 1);
        const std::ptrdiff_t cy = row + (k >> 1);
        if (cx < 0 || cy < 0 || cx >= iw || cy >= ih) continue;
        const LightPixel& texel = pixels[cy * iw + cx];
        for (int c = 0; c < 3; ++c) out[c] += texel[c] * weights[k];
    }
    return out;
}
