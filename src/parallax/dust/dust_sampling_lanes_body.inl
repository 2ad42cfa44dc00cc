// The bilinear read of the dust layer at a vector of points side by side, written once:
// included inside the namespace of every processor build of the drawing kernels, after
// dust_sampling_body.inl, unaligned_vectors.inl and the definitions of `vector_lanes` (4 or 8)
// and its vector types f32v, f64v and i32v, with <immintrin.h> included. Each lane does the
// very operations of dust_transmission_at, so it gets the same bits. A four-lane build whose
// processor rounds doubles defines VANTU_ROUNDING_VECTOR_BITS as the width it rounds at a time
// (256 or 128).

// Each lane's corner cells (columns i0, i1 of rows j0, j1) and weights towards i1 and j1.
struct DustGridLanes {
    i32v i0, i1, j0, j1;
    f32v fx, fy;
};

// The floors of grid positions, given their 32-bit truncations: the positions are never
// negative, so the two are equal. Rounding takes one instruction where converting the
// truncations back takes two and a shuffle.
inline f64v grid_floor([[maybe_unused]] f64v at, [[maybe_unused]] i32v truncated) {
#if defined(VANTU_ROUNDING_VECTOR_BITS)
    static_assert(vector_lanes == 4, "the rounding builds work on four lanes");
    constexpr int floor_mode = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
#if VANTU_ROUNDING_VECTOR_BITS == 256
    return reinterpret_cast<f64v>(_mm256_round_pd(reinterpret_cast<__m256d>(at), floor_mode));
#else
    const auto low = reinterpret_cast<__m128d>(__builtin_shufflevector(at, at, 0, 1));
    const auto high = reinterpret_cast<__m128d>(__builtin_shufflevector(at, at, 2, 3));
    using f64x2 = double __attribute__((vector_size(16)));
    const auto floor_low = reinterpret_cast<f64x2>(_mm_round_pd(low, floor_mode));
    const auto floor_high = reinterpret_cast<f64x2>(_mm_round_pd(high, floor_mode));
    return __builtin_shufflevector(floor_low, floor_high, 0, 1, 2, 3);
#endif
#else
    return __builtin_convertvector(truncated, f64v);
#endif
}

inline DustGridLanes dust_grid_lanes(const DustLayer& layer, f64v x, f64v y, double inverse_cell) {
    const f64v zero = {};
    const f64v cx = (inverse_cell != 0.0 ? x * inverse_cell : x / layer.cell) - 0.5;
    const f64v cy = (inverse_cell != 0.0 ? y * inverse_cell : y / layer.cell) - 0.5;
    const f64v low_x = cx > 0.0 ? cx : zero, low_y = cy > 0.0 ? cy : zero;
    const f64v last_x = zero + static_cast<double>(layer.cols - 1), last_y = zero + static_cast<double>(layer.rows - 1);
    const f64v gx = low_x < last_x ? low_x : last_x;
    const f64v gy = low_y < last_y ? low_y : last_y;
    // The grid positions lie in [0, cols - 1] and [0, rows - 1], so 32-bit truncation is the
    // floor the one-point read takes.
    DustGridLanes grid;
    grid.i0 = __builtin_convertvector(gx, i32v);
    grid.j0 = __builtin_convertvector(gy, i32v);
    grid.i1 = grid.i0 < static_cast<std::int32_t>(layer.cols - 1) ? grid.i0 + 1 : grid.i0;
    grid.j1 = grid.j0 < static_cast<std::int32_t>(layer.rows - 1) ? grid.j0 + 1 : grid.j0;
    grid.fx = __builtin_convertvector(gx - grid_floor(gx, grid.i0), f32v);
    grid.fy = __builtin_convertvector(gy - grid_floor(gy, grid.j0), f32v);
    return grid;
}

inline f32v dust_bilinear(f32v fx, f32v fy, f32v v00, f32v v10, f32v v01, f32v v11) {
    return (1.0f - fy) * ((1.0f - fx) * v00 + fx * v10) + fy * ((1.0f - fx) * v01 + fx * v11);
}

// The four corner cells of each lane's read. An eight-lane build that defines
// VANTU_GATHER_INSTRUCTIONS gathers each corner in one instruction when every cell index fits
// a 32-bit one; otherwise the lanes are read one at a time.
inline void dust_corner_cells(const DustLayer& layer, const DustGridLanes& grid, f32v& v00, f32v& v10, f32v& v01,
                              f32v& v11) {
    const float* values = layer.values.data();
#if defined(VANTU_GATHER_INSTRUCTIONS)
    if (layer.values.size() <= 0x7fffffff) {
        const auto cols = static_cast<std::int32_t>(layer.cols);
        const i32v upper = grid.j0 * cols, lower = grid.j1 * cols;
        static_assert(vector_lanes == 8, "the gathering builds work on eight lanes");
        const auto gather = [values](i32v cells) {
            return reinterpret_cast<f32v>(_mm256_i32gather_ps(values, reinterpret_cast<__m256i>(cells), 4));
        };
        v00 = gather(upper + grid.i0);
        v10 = gather(upper + grid.i1);
        v01 = gather(lower + grid.i0);
        v11 = gather(lower + grid.i1);
        return;
    }
#endif
    const auto cols = static_cast<std::ptrdiff_t>(layer.cols);
    for (std::size_t l = 0; l < vector_lanes; ++l) {
        const float* upper = values + grid.j0[l] * cols;
        const float* lower = values + grid.j1[l] * cols;
        v00[l] = upper[grid.i0[l]];
        v10[l] = upper[grid.i1[l]];
        v01[l] = lower[grid.i0[l]];
        v11[l] = lower[grid.i1[l]];
    }
}

inline f32v dust_transmission_lanes(const DustLayer& layer, f64v x, f64v y, double inverse_cell) {
    const DustGridLanes grid = dust_grid_lanes(layer, x, y, inverse_cell);
    f32v v00, v10, v01, v11;
    dust_corner_cells(layer, grid, v00, v10, v01, v11);
    return dust_bilinear(grid.fx, grid.fy, v00, v10, v01, v11);
}

#if !defined(VANTU_GATHER_INSTRUCTIONS)
// The four-lane builds read a run of points in two passes: first every point's cells and
// weights, kept in memory, then the cells. Each pass is short enough for the processor to
// overlap its vectors, where one pass doing both waits on each vector's chain of conversions,
// loads and arithmetic; and the second pass reads the cell indices as scalars rather than
// pulling them out of vector registers. Each row of a read takes one 64-bit load of a pair of
// neighbouring cells, put straight into vector registers.
inline bool dust_reads_cell_pairs(const DustLayer& layer) {
    return layer.cols >= 2 && layer.values.size() <= 0x7fffffff;
}

// The reads of up to `points` points; `upper` and `lower` index each row's pair. A pair starts
// at most at column cols - 2 so that it stays in its row; a point at the last column (where
// i1 = i0) takes the pair's right cell for both corners.
template <std::size_t points>
struct DustCellPairs {
    std::int32_t upper[points];
    std::int32_t lower[points];
    std::int32_t at_last_column[points];  // all ones or zero
    float fx[points];
    float fy[points];
};

template <std::size_t points>
inline void locate_dust_cell_pairs(const DustLayer& layer, f64v x, f64v y, double inverse_cell,
                                   DustCellPairs<points>& pairs, std::size_t at) {
    static_assert(vector_lanes == 4, "the pairs fill 128-bit vectors");
    const DustGridLanes grid = dust_grid_lanes(layer, x, y, inverse_cell);
    const auto cols = static_cast<std::int32_t>(layer.cols);
    const i32v last_pair = i32v{} + (cols - 2);
    const i32v upper = grid.j0 * cols + (grid.i0 < last_pair ? grid.i0 : last_pair);
    store(pairs.upper + at, upper);
    store(pairs.lower + at, upper + (grid.j1 - grid.j0) * cols);
    store(pairs.at_last_column + at, grid.i0 > last_pair);
    store(pairs.fx + at, grid.fx);
    store(pairs.fy + at, grid.fy);
}

template <std::size_t points>
inline f32v dust_cell_pairs_transmission(const float* values, const DustCellPairs<points>& pairs, std::size_t at) {
    const auto pair = [values](std::int32_t cell) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + cell)));
    };
    const i32v at_last_column = load<i32v>(pairs.at_last_column + at);
    // The left cells of the four points, from two registers of two pairs each, and the right ones.
    const auto cells_of = [&pair, at_last_column](const std::int32_t* row, f32v& left, f32v& right) {
        const __m128 first = _mm_movelh_ps(pair(row[0]), pair(row[1]));
        const __m128 second = _mm_movelh_ps(pair(row[2]), pair(row[3]));
        right = reinterpret_cast<f32v>(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
        const auto pair_left = reinterpret_cast<f32v>(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        left = at_last_column ? right : pair_left;
    };
    f32v v00, v10, v01, v11;
    cells_of(pairs.upper + at, v00, v10);
    cells_of(pairs.lower + at, v01, v11);
    return dust_bilinear(load<f32v>(pairs.fx + at), load<f32v>(pairs.fy + at), v00, v10, v01, v11);
}
#endif
