// The float blur's two passes, written once. Included inside a route's namespace after the
// route defines:
//   f32x8                     a GCC vector of 8 floats;
//   madd(a, b, c)             a * b + c on f32x8, fused or not as the route says;
//   madd_scalar(a, b, c)      the same on floats.
// Outputs outside the route's vector part (the last 8 of a row that are not a full block;
// for sizes 3 and 5 of the row pass, an odd last column) take the unfused formulas on both
// routes: that split is part of the arithmetic, not an optimisation.

namespace {

#include "platform/processor/unaligned_vectors.inl"

inline f32x8 splat8(float x) { return f32x8{x, x, x, x, x, x, x, x}; }

// ksize 3 and 5 use the centre tap and the pair sums A_j = p[c - j] + p[c + j].
void row_size3(const float* p, float* out, std::size_t width, const float* k) {
    const std::size_t even = width & ~std::size_t{1};
    const f32x8 k1 = splat8(k[1]), k2 = splat8(k[2]);
    std::size_t x = 0;
    for (; x + 8 <= even; x += 8) {
        const f32x8 a1 = load<f32x8>(p + x) + load<f32x8>(p + x + 2);
        store(out + x, madd(k1, load<f32x8>(p + x + 1), k2 * a1));
    }
    for (; x < even; ++x) out[x] = madd_scalar(k[1], p[x + 1], k[2] * (p[x] + p[x + 2]));
    if (x < width) out[x] = (k[1] * p[x + 1]) + (k[2] * (p[x] + p[x + 2]));
}

void row_size5(const float* p, float* out, std::size_t width, const float* k) {
    const std::size_t even = width & ~std::size_t{1};
    const f32x8 k2 = splat8(k[2]), k3 = splat8(k[3]), k4 = splat8(k[4]);
    std::size_t x = 0;
    for (; x + 8 <= even; x += 8) {
        const f32x8 a1 = load<f32x8>(p + x + 1) + load<f32x8>(p + x + 3);
        const f32x8 a2 = load<f32x8>(p + x) + load<f32x8>(p + x + 4);
        store(out + x, madd(k4, a2, madd(k2, load<f32x8>(p + x + 2), k3 * a1)));
    }
    for (; x < even; ++x) {
        const float a1 = p[x + 1] + p[x + 3], a2 = p[x] + p[x + 4];
        out[x] = madd_scalar(k[4], a2, madd_scalar(k[2], p[x + 2], k[3] * a1));
    }
    if (x < width) out[x] = ((k[2] * p[x + 2]) + (k[3] * (p[x + 1] + p[x + 3]))) + (k[4] * (p[x] + p[x + 4]));
}

// Other sizes run over all taps left to right. `blocks` vectors at a time keep independent
// chains in flight; each output's operations stay the same.
template <int blocks>
inline void row_vectors(const float* p, float* out, const float* k, std::size_t ksize) {
    f32x8 s[blocks];
#pragma GCC unroll 4
    for (int b = 0; b < blocks; ++b) s[b] = splat8(k[0]) * load<f32x8>(p + 8 * b);
    for (std::size_t i = 1; i < ksize; ++i) {
        const f32x8 tap = splat8(k[i]);
#pragma GCC unroll 4
        for (int b = 0; b < blocks; ++b) s[b] = madd(tap, load<f32x8>(p + 8 * b + i), s[b]);
    }
#pragma GCC unroll 4
    for (int b = 0; b < blocks; ++b) store(out + 8 * b, s[b]);
}

void row_any_size(const float* p, float* out, std::size_t width, const float* k, std::size_t ksize) {
    const std::size_t vector_part = width & ~std::size_t{7};
    std::size_t x = 0;
    for (; x + 32 <= vector_part; x += 32) row_vectors<4>(p + x, out + x, k, ksize);
    for (; x < vector_part; x += 8) row_vectors<1>(p + x, out + x, k, ksize);
    for (; x < width; ++x) {
        float s = +0.0f;
        for (std::size_t i = 0; i < ksize; ++i) s = s + (k[i] * p[x + i]);
        out[x] = s;
    }
}

// Column sizes 5 and above: centre first, then the pair sums outwards.
template <int blocks>
inline void column_vectors(const float* const* rows, float* out, std::size_t x, const float* k, std::size_t r) {
    f32x8 s[blocks];
#pragma GCC unroll 4
    for (int b = 0; b < blocks; ++b) s[b] = splat8(k[r]) * load<f32x8>(rows[r] + x + 8 * b);
    for (std::size_t j = 1; j <= r; ++j) {
        const f32x8 tap = splat8(k[r + j]);
#pragma GCC unroll 4
        for (int b = 0; b < blocks; ++b)
            s[b] = madd(load<f32x8>(rows[r - j] + x + 8 * b) + load<f32x8>(rows[r + j] + x + 8 * b), tap, s[b]);
    }
#pragma GCC unroll 4
    for (int b = 0; b < blocks; ++b) store(out + x + 8 * b, s[b]);
}

}  // namespace

void gaussian_row_f32(const float* padded, float* out, std::size_t width, const float* taps, std::size_t ksize) {
    if (ksize == 3) return row_size3(padded, out, width, taps);
    if (ksize == 5) return row_size5(padded, out, width, taps);
    row_any_size(padded, out, width, taps, ksize);
}

void gaussian_column_f32(const float* const* rows, float* out, std::size_t width, const float* taps,
                         std::size_t ksize) {
    const std::size_t r = ksize / 2;
    const float* centre = rows[r];
    const std::size_t vector_part = width & ~std::size_t{7};
    const f32x8 kc = splat8(taps[r]);
    std::size_t x = 0;
    if (ksize == 1) {
        for (; x < vector_part; x += 8) store(out + x, kc * load<f32x8>(centre + x));
        for (; x < width; ++x) out[x] = taps[0] * centre[x];
        return;
    }
    if (ksize == 3) {
        // Size 3 keeps its route's formula in the tail too.
        const f32x8 k2 = splat8(taps[2]);
        for (; x < vector_part; x += 8)
            store(out + x, madd(load<f32x8>(rows[0] + x) + load<f32x8>(rows[2] + x), k2, kc * load<f32x8>(centre + x)));
        for (; x < width; ++x) out[x] = madd_scalar(rows[0][x] + rows[2][x], taps[2], taps[1] * centre[x]);
        return;
    }
    for (; x + 32 <= vector_part; x += 32) column_vectors<4>(rows, out, x, taps, r);
    for (; x < vector_part; x += 8) column_vectors<1>(rows, out, x, taps, r);
    for (; x < width; ++x) {
        float s = taps[r] * centre[x];
        for (std::size_t j = 1; j <= r; ++j) s = s + ((rows[r - j][x] + rows[r + j][x]) * taps[r + j]);
        out[x] = s;
    }
}
