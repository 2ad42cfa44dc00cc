// The bilinear read of the dust layer at a vector of points side by side, written once:
// included inside the namespace of every processor build of the drawing kernels, after
// dust_sampling_body.inl and the definitions of `vector_lanes` (4 or 8) and its vector types
// f32v, f64v and i32v. Each lane does the very operations of dust_transmission_at, so it gets
// the same bits.

// The four corner cells of each lane's read. An eight-lane build that defines
// VANTU_GATHER_INSTRUCTIONS (with <immintrin.h> included) gathers each corner in one
// instruction when every cell index fits a 32-bit one; others read the lanes one at a time.
inline void dust_corner_cells(const DustLayer& layer, i32v i0, i32v i1, i32v j0, i32v j1, f32v& v00, f32v& v10,
                              f32v& v01, f32v& v11) {
    const float* values = layer.values.data();
#if defined(VANTU_GATHER_INSTRUCTIONS)
    if (layer.values.size() <= 0x7fffffff) {
        const auto cols = static_cast<std::int32_t>(layer.cols);
        const i32v upper = j0 * cols, lower = j1 * cols;
        static_assert(vector_lanes == 8, "the gathering builds work on eight lanes");
        const auto gather = [values](i32v cells) {
            return reinterpret_cast<f32v>(_mm256_i32gather_ps(values, reinterpret_cast<__m256i>(cells), 4));
        };
        v00 = gather(upper + i0);
        v10 = gather(upper + i1);
        v01 = gather(lower + i0);
        v11 = gather(lower + i1);
        return;
    }
#endif
    const auto cols = static_cast<std::ptrdiff_t>(layer.cols);
    for (std::size_t l = 0; l < vector_lanes; ++l) {
        const float* upper = values + j0[l] * cols;
        const float* lower = values + j1[l] * cols;
        v00[l] = upper[i0[l]];
        v10[l] = upper[i1[l]];
        v01[l] = lower[i0[l]];
        v11[l] = lower[i1[l]];
    }
}

inline f32v dust_transmission_lanes(const DustLayer& layer, f64v x, f64v y, double inverse_cell) {
    const f64v zero = {};
    const f64v cx = (inverse_cell != 0.0 ? x * inverse_cell : x / layer.cell) - 0.5;
    const f64v cy = (inverse_cell != 0.0 ? y * inverse_cell : y / layer.cell) - 0.5;
    const f64v low_x = cx > 0.0 ? cx : zero, low_y = cy > 0.0 ? cy : zero;
    const f64v last_x = zero + static_cast<double>(layer.cols - 1), last_y = zero + static_cast<double>(layer.rows - 1);
    const f64v gx = low_x < last_x ? low_x : last_x;
    const f64v gy = low_y < last_y ? low_y : last_y;
    // The grid positions lie in [0, cols - 1] and [0, rows - 1], so 32-bit truncation is the
    // floor the one-point read takes.
    const i32v i0 = __builtin_convertvector(gx, i32v);
    const i32v j0 = __builtin_convertvector(gy, i32v);
    const i32v i1 = i0 < static_cast<std::int32_t>(layer.cols - 1) ? i0 + 1 : i0;
    const i32v j1 = j0 < static_cast<std::int32_t>(layer.rows - 1) ? j0 + 1 : j0;
    const f32v fx = __builtin_convertvector(gx - __builtin_convertvector(i0, f64v), f32v);
    const f32v fy = __builtin_convertvector(gy - __builtin_convertvector(j0, f64v), f32v);
    f32v v00, v10, v01, v11;
    dust_corner_cells(layer, i0, i1, j0, j1, v00, v10, v01, v11);
    return (1.0f - fy) * ((1.0f - fx) * v00 + fx * v10) + fy * ((1.0f - fx) * v01 + fx * v11);
}
