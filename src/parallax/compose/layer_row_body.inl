// The layer row kernel, written once. Included inside a target's namespace after it defines
// `vector_lanes` (4 or 8 floats).

namespace {

using f32v = float __attribute__((vector_size(vector_lanes * sizeof(float))));
using f64v = double __attribute__((vector_size(vector_lanes * sizeof(double))));
using i32v = std::int32_t __attribute__((vector_size(vector_lanes * sizeof(std::int32_t))));
using u32v = std::uint32_t __attribute__((vector_size(vector_lanes * sizeof(std::uint32_t))));

#include "parallax/light/light_sampling_body.inl"
#include "parallax/light/pixel_quad_body.inl"
#include "parallax/scene/plane_transmission_body.inl"
#include "platform/processor/unaligned_vectors.inl"
#include "parallax/dust/dust_sampling_body.inl"
#include "parallax/dust/dust_sampling_lanes_body.inl"

// Pixels a row is worked through at a time: the coordinates and samples of a chunk are
// computed in vector registers, then the chunk is dimmed and added.
constexpr std::size_t chunk_pixels = 32;

// Columns whose points' column parts are worked out together (see column_parts), then drawn
// row by row a chunk at a time.
constexpr std::size_t block_pixels = 2 * chunk_pixels;

// Every lane `value`, built once where a loop would otherwise rebuild it on the stack.
inline f64v lanes_of(double value) {
    f64v lanes;
    for (std::size_t l = 0; l < vector_lanes; ++l) lanes[l] = value;
    return lanes;
}

// Whether the segment from a to b misses a transmission map, whose samples are then all
// (1, 1, 1): the map reads 1 unless -1 < point - offset < side on both axes. Points along an
// affine row are monotonic in the column, so the ends bound them all.
inline bool segment_misses(const PlaneTransmission& map, double ax, double ay, double bx, double by) {
    const double x0 = static_cast<double>(map.x0), y0 = static_cast<double>(map.y0);
    const double low_x = (ax < bx ? ax : bx) - x0, high_x = (ax < bx ? bx : ax) - x0;
    const double low_y = (ay < by ? ay : by) - y0, high_y = (ay < by ? by : ay) - y0;
    return high_x <= -1.0 || high_y <= -1.0 || low_x >= static_cast<double>(map.width) ||
           low_y >= static_cast<double>(map.height);
}

// Bit k set: occluder k leaves every pixel of the chunk as it is (a factor of exactly 1), so
// the chunk skips it. Occluders past the 64th are always applied.
inline std::uint64_t idle_occluders(const LayerRowJob& job, double u0, double u1, double v, const double* px,
                                    const double* py, std::size_t count) {
    std::uint64_t idle = 0;
    for (std::size_t k = 0; k < job.occluder_count && k < 64; ++k) {
        const Occluder& occluder = job.occluders[k];
        const PlaneView& view = *occluder.view;
        const PlaneMapping& o = view.mapping;
        const bool sight_misses =
            !view.visible || segment_misses(*view.transmission, o.origin[0] + u0 * o.step_x[0] + v * o.step_y[0],
                                            o.origin[1] + u0 * o.step_x[1] + v * o.step_y[1],
                                            o.origin[0] + u1 * o.step_x[0] + v * o.step_y[0],
                                            o.origin[1] + u1 * o.step_x[1] + v * o.step_y[1]);
        const bool layer_misses =
            occluder.absolute || segment_misses(*view.transmission, px[0], py[0], px[count - 1], py[count - 1]);
        if (sight_misses && layer_misses) idle |= std::uint64_t{1} << k;
    }
    return idle;
}

struct LevelGeometry {
    const LightImage* image;
    float half_step;  // (scale - 1) / 2
    float inverse_scale;
    float width;
    float height;
};

inline LevelGeometry level_geometry(const LightImage* image, float scale) {
    return {image, (scale - 1.0f) / 2.0f, 1.0f / scale, static_cast<float>(image->width),
            static_cast<float>(image->height)};
}

// The byte offset in a level `width` texels wide of a step of (dx, dy) texels, rounded to whole
// texels; 0 (no step) when it is out of all reach.
inline std::ptrdiff_t texel_step_bytes(double dx, double dy, std::size_t width) {
    const double bytes = (__builtin_round(dy) * static_cast<double>(width) + __builtin_round(dx)) *
                         static_cast<double>(sizeof(LightPixel));
    return bytes > -0x1p40 && bytes < 0x1p40 ? static_cast<std::ptrdiff_t>(bytes) : 0;
}

// The byte offset in the level from a texel to the one the same frame column reads
// `prefetch_rows` frame rows further down.
constexpr double prefetch_rows = 2.0;
inline std::ptrdiff_t rows_ahead_offset(const PlaneMapping& m, double inverse_scale, std::size_t width) {
    return texel_step_bytes(prefetch_rows * m.step_y[0] * inverse_scale, prefetch_rows * m.step_y[1] * inverse_scale,
                            width);
}

// The byte offset in the level from a texel to the one the same frame row reads `columns`
// frame columns further right.
inline std::ptrdiff_t columns_ahead_offset(const PlaneMapping& m, double inverse_scale, std::size_t width,
                                           double columns) {
    return texel_step_bytes(columns * m.step_x[0] * inverse_scale, columns * m.step_x[1] * inverse_scale, width);
}

// The byte offsets from the texels a pixel reads to those later reads want, which are fetched
// into cache meanwhile (hints only: they read nothing): those of the same column a few rows
// down, and in the first rows of a block of columns those of the same row in the next block,
// whose first rows no row above fetches (0: none).
struct TexelsAhead {
    std::ptrdiff_t rows = 0;
    std::ptrdiff_t next_block = 0;
};

// The level texel coordinate of layer-local coordinates; the edge texels reach half a texel
// outward, beyond which the sample fades to black. Level scales are powers of two, so the
// product with the reciprocal is the quotient exactly.
inline f32v level_coordinate(f32v local, float half_step, float inverse_scale, float side) {
    // At scale 1 (half step +0, factor 1) the arithmetic gives `local` itself: it is never a
    // signalling NaN, being converted from doubles.
    const f32v c = half_step == 0.0f && inverse_scale == 1.0f ? local : (local - half_step) * inverse_scale;
    const f32v zero = {};
    const f32v high = zero + (side - 1.0f);
    // Written as the min and max instructions select, which keep c where it is NaN.
    const f32v below_high = high < c ? high : c;
    const f32v clamped = zero > below_high ? zero : below_high;
    return (c >= -0.5f && c <= side - 0.5f) ? clamped : c;
}

// Whether three floats per pixel leave every float offset in the level within 32 bits, so that
// LevelReads::texel holds them.
inline bool has_32_bit_offsets(const LightImage& level) { return level.pixels.size() <= 0xffffffff / 3; }

// A chunk's texel coordinates in a level and what their bilinear reads take from them, worked
// out a vector at a time with the coordinates, ahead of the reads: the reads' addresses then
// wait on a load alone, and the reads of several vectors overlap.
struct LevelReads {
    float x[chunk_pixels], y[chunk_pixels];
    std::uint32_t texel[chunk_pixels];  // inner vectors: the upper left texel's float offset in the level
    float fx[chunk_pixels], fy[chunk_pixels];  // inner vectors: the weights of the right and lower texels
    std::uint8_t inside[chunk_pixels / vector_lanes];  // bit l of vector v: lane l's four texels within the level
    bool offsets_fit;  // every float offset in the level within 32 bits
};

constexpr unsigned every_lane = (1u << vector_lanes) - 1;

// Lane l's bit set where lane l of the mask is, in one instruction.
template <class Mask>
inline unsigned lane_bits(Mask mask) {
    if constexpr (sizeof(Mask) == 32) return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(mask)));
    else return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(mask)));
}

// Writes vector `i` of the chunk's reads in the level from its pixels' layer-local coordinates.
inline void level_reads(const LevelGeometry& level, f32v lx, f32v ly, std::size_t i, LevelReads& reads) {
    const f32v x = level_coordinate(lx, level.half_step, level.inverse_scale, level.width);
    const f32v y = level_coordinate(ly, level.half_step, level.inverse_scale, level.height);
    store(reads.x + i, x);
    store(reads.y + i, y);
    const f32v zero = {};
    const i32v inside = x >= 0.0f && x < level.width - 1.0f && y >= 0.0f && y < level.height - 1.0f;
    reads.inside[i / vector_lanes] = static_cast<std::uint8_t>(lane_bits(inside));
    // Truncation is the floor inside; other lanes are read one at a time.
    const i32v column = __builtin_convertvector(inside ? x : zero, i32v);
    const i32v row = __builtin_convertvector(inside ? y : zero, i32v);
    store(reads.texel + i, (reinterpret_cast<u32v>(row) * static_cast<std::uint32_t>(level.image->width) +
                            reinterpret_cast<u32v>(column)) *
                               3u);
    const f32v fx = x - __builtin_convertvector(column, f32v);
    const f32v fy = y - __builtin_convertvector(row, f32v);
    store(reads.fx + i, fx);
    store(reads.fy + i, fy);
}

// Pixel p's bilinear sample in lanes 0-2 from its upper left texel at `upper`, inside the level,
// whose rows are `row_floats` apart. The channels are mixed side by side, each with the very
// operations of the one-pixel read, so every pixel gets the same bits either way.
inline f32x4 inner_sample(const float* upper, std::size_t row_floats, const LevelReads& reads, std::size_t p,
                          TexelsAhead ahead) {
    const float* lower = upper + row_floats;
    if (p % 4 == 0) {
        const auto fetch = [upper, lower](std::ptrdiff_t offset) {
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(upper) + offset));
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(lower) + offset));
        };
        fetch(ahead.rows);
        if (ahead.next_block != 0) fetch(ahead.next_block);
    }
    // One minus the weights is worked out here, where it costs less than its reads would.
    const f32x4 fx = {reads.fx[p], reads.fx[p], reads.fx[p], reads.fx[p]};
    const f32x4 fy = {reads.fy[p], reads.fy[p], reads.fy[p], reads.fy[p]};
    const f32x4 gx = 1.0f - fx, gy = 1.0f - fy;
    // The right texels' reads take the float after them, within the buffer's slack at its end.
    const f32x4 above = pixel_quad(upper) * gx + pixel_quad(upper + 3) * fx;
    const f32x4 below = pixel_quad(lower) * gx + pixel_quad(lower + 3) * fx;
    return above * gy + below * fy;
}

// Pixel p's bilinear sample in lanes 0-2, read one pixel at a time.
inline f32x4 lane_sample(const LightImage& level, const LevelReads& reads, std::size_t p, TexelsAhead ahead) {
    const LightPixel* pixels = level.pixels.data();
    const float x = reads.x[p], y = reads.y[p];
    if (((reads.inside[p / vector_lanes] >> (p % vector_lanes)) & 1) == 0) {
        const LightPixel edge = bilinear_light(pixels, level.width, level.height, x, y);
        return f32x4{edge[0], edge[1], edge[2], 0.0f};
    }
    // Truncation is the floor inside.
    const auto* upper = reinterpret_cast<const float*>(
        pixels + static_cast<std::int64_t>(y) * static_cast<std::int64_t>(level.width) + static_cast<std::int64_t>(x));
    return inner_sample(upper, 3 * level.width, reads, p, ahead);
}

// Whether vector i's samples, `lane_count` of them, can all be read through inner_sample.
inline bool reads_inner_lanes(const LevelReads& reads, std::size_t i, std::size_t lane_count) {
    return lane_count == vector_lanes && reads.offsets_fit && reads.inside[i / vector_lanes] == every_lane;
}

// The bilinear samples of `count` pixels, three floats a pixel; `out` holds one float more, as
// samples are stored four floats at a time.
inline void sample_level(const LightImage& level, const LevelReads& reads, float* out, std::size_t count,
                         TexelsAhead ahead) {
    const auto* floats = reinterpret_cast<const float*>(level.pixels.data());
    for (std::size_t i = 0; i < count; i += vector_lanes) {
        const std::size_t last = count - i < vector_lanes ? count - i : vector_lanes;
        if (reads_inner_lanes(reads, i, last)) {
#pragma GCC unroll 8
            for (std::size_t p = i; p < i + vector_lanes; ++p)
                store(out + 3 * p, inner_sample(floats + reads.texel[p], 3 * level.width, reads, p, ahead));
            continue;
        }
        for (std::size_t p = i; p < i + last; ++p) store(out + 3 * p, lane_sample(level, reads, p, ahead));
    }
}

// As sample_level, each pixel's samples of levels a and b mixed as a + (b - a) * blend: the two
// levels are read in one pass, their samples kept in registers.
inline void sample_blended_levels(const LightImage& level_a, const LightImage& level_b, float blend,
                                  const LevelReads& reads_a, const LevelReads& reads_b, float* out, std::size_t count,
                                  TexelsAhead ahead_a, TexelsAhead ahead_b) {
    const auto* floats_a = reinterpret_cast<const float*>(level_a.pixels.data());
    const auto* floats_b = reinterpret_cast<const float*>(level_b.pixels.data());
    const auto mixed = [blend](f32x4 a, f32x4 b) { return a + (b - a) * blend; };
    for (std::size_t i = 0; i < count; i += vector_lanes) {
        const std::size_t last = count - i < vector_lanes ? count - i : vector_lanes;
        if (reads_inner_lanes(reads_a, i, last) && reads_inner_lanes(reads_b, i, last)) {
#pragma GCC unroll 8
            for (std::size_t p = i; p < i + vector_lanes; ++p) {
                const f32x4 a = inner_sample(floats_a + reads_a.texel[p], 3 * level_a.width, reads_a, p, ahead_a);
                const f32x4 b = inner_sample(floats_b + reads_b.texel[p], 3 * level_b.width, reads_b, p, ahead_b);
                store(out + 3 * p, mixed(a, b));
            }
            continue;
        }
        for (std::size_t p = i; p < i + last; ++p)
            store(out + 3 * p,
                  mixed(lane_sample(level_a, reads_a, p, ahead_a), lane_sample(level_b, reads_b, p, ahead_b)));
    }
}

// Each pixel's brightness before the occluders: the opacity times the dust's ratio of the
// transmission on its line of sight now to that at the layer point, a vector of pixels at a time.
// `sight_x`, `sight_y` hold each column's part of the line-of-sight point (see add_layer_rows);
// they, `px`, `py` and `brightness` hold whole vectors past `count`.
inline void dust_brightness(const LayerRowJob& job, std::size_t count, double v, const double* sight_x,
                            const double* sight_y, const double* px, const double* py, float* brightness) {
    const DustLayer& layer = *job.dust->layer;
    const PlaneMapping& d = job.dust->mapping;
    const double inverse_cell = exact_inverse_cell(layer);
    const double row_x = v * d.step_y[0], row_y = v * d.step_y[1];
    // Capped at 1.5; a NaN ratio fails the comparison and gives the cap.
    const auto dimmed = [&job](f32v ratio) { return (ratio < 1.5f ? ratio : f32v{} + 1.5f) * job.opacity; };
#if !defined(VANTU_GATHER_INSTRUCTIONS)
    if (dust_reads_cell_pairs(layer)) {
        DustCellPairs<chunk_pixels> sight, point;
        for (std::size_t i = 0; i < count; i += vector_lanes) {
            locate_dust_cell_pairs(layer, load<f64v>(sight_x + i) + row_x, load<f64v>(sight_y + i) + row_y,
                                   inverse_cell, sight, i);
            locate_dust_cell_pairs(layer, load<f64v>(px + i), load<f64v>(py + i), inverse_cell, point, i);
        }
        const float* values = layer.values.data();
        for (std::size_t i = 0; i < count; i += vector_lanes)
            store(brightness + i, dimmed(dust_cell_pairs_transmission(values, sight, i) /
                                         dust_cell_pairs_transmission(values, point, i)));
        return;
    }
#endif
    for (std::size_t i = 0; i < count; i += vector_lanes) {
        const f64v x = load<f64v>(px + i);
        const f64v y = load<f64v>(py + i);
        const f64v qx = load<f64v>(sight_x + i);
        const f64v qy = load<f64v>(sight_y + i);
        store(brightness + i, dimmed(dust_transmission_lanes(layer, qx + row_x, qy + row_y, inverse_cell) /
                                     dust_transmission_lanes(layer, x, y, inverse_cell)));
    }
}

// A mapping without rotation: step_x = (a, ±0) and step_y = (±0, b). A pixel's point is then
// (origin + u * step_x) + v * step_y with v * step_y[0] the same zero on every row and u * step_x[1]
// the same zero in every column, so its x depends on the column alone and its y on the row alone,
// bit for bit: what the general loops work out a pixel at a time is worked out once a column of a
// block (for all its rows) and once a row, and the pixels get the very same values.
inline bool axis_aligned(const PlaneMapping& m) { return m.step_x[1] == 0.0 && m.step_y[0] == 0.0; }

// The column parts of a chunk's reads in a level along an axis-aligned row: each column's level
// x, texel column offset (3 floats a texel) and weight, and whether its texels lie within the
// level's width.
struct ColumnReads {
    float x[chunk_pixels];
    std::uint32_t column_floats[chunk_pixels];
    float fx[chunk_pixels];
    std::uint8_t inside[chunk_pixels / vector_lanes];
    // Each column's weights towards the right texel and the left one in every lane, as
    // inner_sample works them out; and whether every column of the chunk is within the width.
    f32x4 right[chunk_pixels], left[chunk_pixels];
    bool all_inside;
};

// The row part: the level y, the texel row's float offset (wrapping in 32 bits as the general
// offsets do), the weight, and whether its texels lie within the level's height.
struct RowReads {
    float y;
    std::uint32_t row_floats;
    float fy;
    bool inside;
};

// Writes vector `i` of a chunk's column parts from the columns' layer-local x, as level_reads
// works out its x lanes.
inline void column_reads(const LevelGeometry& level, f32v lx, std::size_t i, ColumnReads& columns) {
    const f32v x = level_coordinate(lx, level.half_step, level.inverse_scale, level.width);
    const f32v zero = {};
    const i32v inside = x >= 0.0f && x < level.width - 1.0f;
    columns.inside[i / vector_lanes] = static_cast<std::uint8_t>(lane_bits(inside));
    const i32v column = __builtin_convertvector(inside ? x : zero, i32v);
    store(columns.x + i, x);
    store(columns.column_floats + i, reinterpret_cast<u32v>(column) * 3u);
    const f32v fx = x - __builtin_convertvector(column, f32v);
    store(columns.fx + i, fx);
    for (std::size_t l = 0; l < vector_lanes; ++l) {
        const f32x4 right = {fx[l], fx[l], fx[l], fx[l]};
        columns.right[i + l] = right;
        columns.left[i + l] = 1.0f - right;
    }
}

// Sets all_inside for a chunk of `count` columns whose parts are written.
inline void close_column_reads(std::size_t count, ColumnReads& columns) {
    bool all = true;
    for (std::size_t i = 0; i < count; i += vector_lanes) {
        const unsigned lanes = count - i < vector_lanes ? (1u << (count - i)) - 1 : every_lane;
        all = all && (columns.inside[i / vector_lanes] & lanes) == lanes;
    }
    columns.all_inside = all;
}

// A row's weights down in every lane, as inner_sample works them out, and its texel row.
struct RowWeights {
    f32x4 down, up;  // towards the lower texel row and the upper one
    const float* texels;
};

inline RowWeights row_weights(const LightImage& level, const RowReads& row) {
    const f32x4 down = {row.fy, row.fy, row.fy, row.fy};
    return {down, 1.0f - down, reinterpret_cast<const float*>(level.pixels.data()) + row.row_floats};
}

// Whether a chunk of an axis-aligned row reads every sample from within the level, so that
// axis_sample takes them all; its rows' float offsets are then those of the general reads.
inline bool axis_inner_chunk(const ColumnReads& columns, const RowReads& row, const LevelReads& reads) {
    return columns.all_inside && row.inside && reads.offsets_fit;
}

// Fetches into cache the texels that later reads of column p want (see inner_sample).
inline void fetch_ahead(const ColumnReads& columns, const RowWeights& row, std::size_t row_floats, std::size_t p,
                        TexelsAhead ahead) {
    const float* upper = row.texels + columns.column_floats[p];
    const float* lower = upper + row_floats;
    const auto fetch = [upper, lower](std::ptrdiff_t offset) {
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(upper) + offset));
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(lower) + offset));
    };
    fetch(ahead.rows);
    if (ahead.next_block != 0) fetch(ahead.next_block);
}

// Column p's sample on an axis-aligned row from within the level, as inner_sample gives it, from
// the column's and the row's weights worked out once.
inline f32x4 axis_sample(const ColumnReads& columns, const RowWeights& row, std::size_t row_floats, std::size_t p) {
    const float* upper = row.texels + columns.column_floats[p];
    const float* lower = upper + row_floats;
    const f32x4 fx = columns.right[p], gx = columns.left[p];
    const f32x4 above = pixel_quad(upper) * gx + pixel_quad(upper + 3) * fx;
    const f32x4 below = pixel_quad(lower) * gx + pixel_quad(lower + 3) * fx;
    return above * row.up + below * row.down;
}

// sample_level for a chunk of an axis-aligned row that axis_inner_chunk passes; the texels are
// fetched ahead every fourth pixel, as sample_level fetches them.
inline void axis_sample_level(const ColumnReads& columns, const RowWeights& row, std::size_t row_floats, float* out,
                              std::size_t count, TexelsAhead ahead) {
    for (std::size_t i = 0; i < count; i += 4) {
        fetch_ahead(columns, row, row_floats, i, ahead);
        const std::size_t end = count - i < 4 ? count : i + 4;
#pragma GCC unroll 4
        for (std::size_t p = i; p < end; ++p) store(out + 3 * p, axis_sample(columns, row, row_floats, p));
    }
}

// sample_blended_levels for a chunk of an axis-aligned row that axis_inner_chunk passes in both levels.
inline void axis_sample_blended(const ColumnReads& columns_a, const RowWeights& row_a, std::size_t row_floats_a,
                                const ColumnReads& columns_b, const RowWeights& row_b, std::size_t row_floats_b,
                                float blend, float* out, std::size_t count, TexelsAhead ahead_a, TexelsAhead ahead_b) {
    for (std::size_t i = 0; i < count; i += 4) {
        fetch_ahead(columns_a, row_a, row_floats_a, i, ahead_a);
        fetch_ahead(columns_b, row_b, row_floats_b, i, ahead_b);
        const std::size_t end = count - i < 4 ? count : i + 4;
#pragma GCC unroll 4
        for (std::size_t p = i; p < end; ++p) {
            const f32x4 a = axis_sample(columns_a, row_a, row_floats_a, p);
            const f32x4 b = axis_sample(columns_b, row_b, row_floats_b, p);
            store(out + 3 * p, a + (b - a) * blend);
        }
    }
}

// The row part from the row's layer-local y (in every lane), as level_reads works out its y lanes.
inline RowReads row_reads(const LevelGeometry& level, f32v ly) {
    const f32v y = level_coordinate(ly, level.half_step, level.inverse_scale, level.height);
    const f32v zero = {};
    const i32v inside = y >= 0.0f && y < level.height - 1.0f;
    const i32v row = __builtin_convertvector(inside ? y : zero, i32v);
    const f32v fy = y - __builtin_convertvector(row, f32v);
    const std::uint32_t row_floats =
        static_cast<std::uint32_t>(row[0]) * static_cast<std::uint32_t>(level.image->width) * 3u;
    return {y[0], row_floats, fy[0], inside[0] != 0};
}

// A chunk's reads from its column parts and its row's part. The general level_reads takes a
// lane's texel row and column as 0 where its texels are not all within the level and works out
// its offset and weights from those; such lanes are read one at a time from their coordinates
// alone (see lane_sample), so here they keep whatever the parts give.
inline void axis_level_reads(const ColumnReads& columns, const RowReads& row, std::size_t count,
                             LevelReads& reads) {
    const f32v y = f32v{} + row.y, fy = f32v{} + row.fy;
    const u32v row_floats = u32v{} + row.row_floats;
    const std::uint8_t row_inside = row.inside ? static_cast<std::uint8_t>(every_lane) : 0;
    for (std::size_t i = 0; i < count; i += vector_lanes) {
        store(reads.x + i, load<f32v>(columns.x + i));
        store(reads.y + i, y);
        store(reads.texel + i, load<u32v>(columns.column_floats + i) + row_floats);
        store(reads.fx + i, load<f32v>(columns.fx + i));
        store(reads.fy + i, fy);
        reads.inside[i / vector_lanes] = columns.inside[i / vector_lanes] & row_inside;
    }
}

// The dust read along axis-aligned rows, for the points of a block of columns: each column's
// grid cells and weight across, and for the pair of grid rows a frame row reads, each column's
// mix across of both rows' cells, kept while the frame rows read the same pair. A point's
// transmission is then (1 - fy) * upper + fy * lower, the last step of dust_bilinear with the
// same operands.
struct DustColumns {
    std::int32_t i0[block_pixels], i1[block_pixels];
    float fx[block_pixels];
    float upper[block_pixels], lower[block_pixels];
    std::int32_t j0 = -1, j1 = -1;  // the grid rows `upper` and `lower` mix; -1: none yet
};

// Fills the columns' cells and weights from their points' x (vectors of them, `count` rounded up).
inline void dust_columns(const DustLayer& layer, const double* x, std::size_t count, double inverse_cell,
                         DustColumns& columns) {
    for (std::size_t i = 0; i < count; i += vector_lanes) {
        const DustGridLanes grid = dust_grid_lanes(layer, load<f64v>(x + i), f64v{}, inverse_cell);
        store(columns.i0 + i, grid.i0);
        store(columns.i1 + i, grid.i1);
        store(columns.fx + i, grid.fx);
    }
    columns.j0 = columns.j1 = -1;
}

// The grid rows and weight down of a frame row whose points' y is `y`; mixes the columns' cells
// of those rows when they are not the ones mixed already.
inline float dust_row(const DustLayer& layer, double y, std::size_t count, double inverse_cell,
                      DustColumns& columns) {
    const DustGridLanes grid = dust_grid_lanes(layer, f64v{}, f64v{} + y, inverse_cell);
    const std::int32_t j0 = grid.j0[0], j1 = grid.j1[0];
    if (j0 != columns.j0 || j1 != columns.j1) {
        const float* upper = layer.values.data() + static_cast<std::ptrdiff_t>(j0) * static_cast<std::ptrdiff_t>(layer.cols);
        const float* lower = layer.values.data() + static_cast<std::ptrdiff_t>(j1) * static_cast<std::ptrdiff_t>(layer.cols);
        for (std::size_t i = 0; i < count; i += vector_lanes) {
            f32v v00, v10, v01, v11;
            for (std::size_t l = 0; l < vector_lanes; ++l) {
                v00[l] = upper[columns.i0[i + l]];
                v10[l] = upper[columns.i1[i + l]];
                v01[l] = lower[columns.i0[i + l]];
                v11[l] = lower[columns.i1[i + l]];
            }
            const f32v fx = load<f32v>(columns.fx + i);
            store(columns.upper + i, (1.0f - fx) * v00 + fx * v10);
            store(columns.lower + i, (1.0f - fx) * v01 + fx * v11);
        }
        columns.j0 = j0;
        columns.j1 = j1;
    }
    return grid.fy[0];
}

// As dust_brightness, for a chunk (`at` into the block's columns) of an axis-aligned row whose
// line-of-sight and layer points' mixes are in `sight` and `point`, with weights down fy.
inline void axis_dust_brightness(const LayerRowJob& job, std::size_t count, std::size_t at, const DustColumns& sight,
                                 float sight_fy, const DustColumns& point, float point_fy, float* brightness) {
    const auto dimmed = [&job](f32v ratio) { return (ratio < 1.5f ? ratio : f32v{} + 1.5f) * job.opacity; };
    const f32v sight_gy = f32v{} + (1.0f - sight_fy), point_gy = f32v{} + (1.0f - point_fy);
    const f32v sight_fyv = f32v{} + sight_fy, point_fyv = f32v{} + point_fy;
    for (std::size_t i = 0; i < count; i += vector_lanes) {
        const f32v seen = sight_gy * load<f32v>(sight.upper + at + i) + sight_fyv * load<f32v>(sight.lower + at + i);
        const f32v own = point_gy * load<f32v>(point.upper + at + i) + point_fyv * load<f32v>(point.lower + at + i);
        store(brightness + i, dimmed(seen / own));
    }
}

// How a chunk's pixels are dimmed, as chunk_factors finds it.
enum class ChunkDimming : std::uint8_t {
    per_pixel,     // factors: each pixel's three
    even,          // even: one factor for every pixel (lanes 0-2)
    settled_dust,  // brightness: each pixel's dust brightness, times the steady factors in order
};

struct ChunkFactors {
    float factors[3 * chunk_pixels + 1];
    f32x4 even;
    float brightness[chunk_pixels];
    f32x4 steady[64];
    std::size_t steady_count = 0;
};

// Which occluders leave a run of a row's pixels alone (idle) and which dim all of them by one
// factor (steady), found from the run's ends: its columns u0 and u1 and its layer points a and b.
struct Settlement {
    std::uint64_t idle = 0, sight_even = 0, own_even = 0, steady = 0;
    f32x4 sight_value[64], own_value[64], steady_factor[64];
    bool settled = false;  // every occluder idle or steady
};

inline void settle_occluders(const LayerRowJob& job, double u0, double u1, double v, double ax, double ay, double bx,
                             double by, Settlement& out) {
    const double px[2] = {ax, bx}, py[2] = {ay, by};
    const std::uint64_t idle = job.occluder_count == 0 ? 0 : idle_occluders(job, u0, u1, v, px, py, 2);
    // Where a map reads one value over the whole run, on the line of sight or at the layer
    // point, which then stands for the reads; and the occluders whose factor is that one value's.
    const f32x4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    std::uint64_t sight_even = 0, own_even = 0, steady = 0;
    for (std::size_t k = 0; k < job.occluder_count && k < 64; ++k) {
        const Occluder& occluder = job.occluders[k];
        const PlaneView& view = *occluder.view;
        if (view.blocks == nullptr || ((idle >> k) & 1) != 0) continue;
        const PlaneMapping& o = view.mapping;
        if (view.visible)
            if (const LightPixel* t = even_transmission(
                    *view.blocks, *view.transmission, o.origin[0] + u0 * o.step_x[0] + v * o.step_y[0],
                    o.origin[1] + u0 * o.step_x[1] + v * o.step_y[1], o.origin[0] + u1 * o.step_x[0] + v * o.step_y[0],
                    o.origin[1] + u1 * o.step_x[1] + v * o.step_y[1])) {
                out.sight_value[k] = f32x4{(*t)[0], (*t)[1], (*t)[2], 1.0f};
                sight_even |= std::uint64_t{1} << k;
            }
        if (!occluder.absolute)
            if (const LightPixel* t = even_transmission(*view.blocks, *view.transmission, ax, ay, bx, by)) {
                out.own_value[k] = f32x4{(*t)[0], (*t)[1], (*t)[2], 1.0f};
                own_even |= std::uint64_t{1} << k;
            }
        // The factor as the pixel loop of chunk_factors works it out, once.
        if (view.visible && ((sight_even >> k) & 1) == 0) continue;
        const f32x4 seen = view.visible ? 1.0f - view.opacity * (1.0f - out.sight_value[k]) : one;
        if (occluder.absolute) {
            out.steady_factor[k] = seen;
        } else {
            if (((own_even >> k) & 1) == 0) continue;
            const f32x4 ratio = seen / out.own_value[k];
            out.steady_factor[k] = ratio < 1.5f ? ratio : one * 1.5f;
        }
        steady |= std::uint64_t{1} << k;
    }
    out.idle = idle;
    out.sight_even = sight_even;
    out.own_even = own_even;
    out.steady = steady;
    out.settled = job.occluder_count <= 64 &&
                  (idle | steady) == (job.occluder_count == 64 ? ~std::uint64_t{0}
                                                               : (std::uint64_t{1} << job.occluder_count) - 1);
}

// The dimming of a settled run: with dust, the steady factors in order (each pixel's dust
// brightness comes first); without, the one factor every pixel gets.
inline ChunkDimming settled_dimming(const LayerRowJob& job, const Settlement& settlement, ChunkFactors& out) {
    if (job.dust != nullptr) {
        out.steady_count = 0;
        for (std::size_t k = 0; k < job.occluder_count; ++k)
            if (((settlement.steady >> k) & 1) != 0) out.steady[out.steady_count++] = settlement.steady_factor[k];
        return ChunkDimming::settled_dust;
    }
    // As the pixel loop of chunk_factors works out every pixel's factor.
    f32x4 factor = f32x4{1.0f, 1.0f, 1.0f, 1.0f} * job.opacity;
    for (std::size_t k = 0; k < job.occluder_count; ++k)
        if (((settlement.steady >> k) & 1) != 0) factor *= settlement.steady_factor[k];
    out.even = factor;
    return ChunkDimming::even;
}

// Each pixel's dimming of the chunk: the opacity, times the dust's ratio, times every
// occluder's factor in occluder order, in the parts of `out` that the result names.
// With dust, out.brightness holds the chunk's dust brightness already.
inline ChunkDimming chunk_factors(const LayerRowJob& job, std::size_t start, std::size_t count, double v,
                                  const double* px, const double* py, ChunkFactors& out) {
    const float* const brightness = out.brightness;
    const double u0 = static_cast<double>(start), u1 = static_cast<double>(start + count - 1);
    Settlement settlement;
    settle_occluders(job, u0, u1, v, px[0], py[0], px[count - 1], py[count - 1], settlement);
    if (settlement.settled) return settled_dimming(job, settlement, out);
    const std::uint64_t idle = settlement.idle, sight_even = settlement.sight_even, own_even = settlement.own_even,
                        steady = settlement.steady;
    const f32x4* const sight_value = settlement.sight_value;
    const f32x4* const own_value = settlement.own_value;
    const f32x4* const steady_factor = settlement.steady_factor;
    const f32x4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    // Where the occluders' maps are read two rows further down, to fetch meanwhile.
    std::ptrdiff_t sight_ahead[64], own_ahead[64];
    for (std::size_t k = 0; k < job.occluder_count && k < 64; ++k) {
        const PlaneView& view = *job.occluders[k].view;
        sight_ahead[k] = rows_ahead_offset(view.mapping, 1.0, view.transmission->width);
        own_ahead[k] = rows_ahead_offset(job.mapping, 1.0, view.transmission->width);
    }
    f32x4 factor = one;
    for (std::size_t i = 0; i < count; ++i) {
        const bool fetch_ahead = i % 4 == 0;
        const double u = static_cast<double>(start + i);
        factor = one * (job.dust != nullptr ? brightness[i] : job.opacity);
        for (std::size_t k = 0; k < job.occluder_count; ++k) {
            if (k < 64 && ((idle >> k) & 1) != 0) continue;
            if (k < 64 && ((steady >> k) & 1) != 0) {
                factor *= steady_factor[k];
                continue;
            }
            const Occluder& occluder = job.occluders[k];
            const PlaneView& view = *occluder.view;
            f32x4 seen = one;
            if (view.visible) {
                const PlaneMapping& o = view.mapping;
                const f32x4 t = k < 64 && ((sight_even >> k) & 1) != 0
                                    ? sight_value[k]
                                    : plane_transmission_quad(*view.transmission,
                                                              o.origin[0] + u * o.step_x[0] + v * o.step_y[0],
                                                              o.origin[1] + u * o.step_x[1] + v * o.step_y[1],
                                                              fetch_ahead && k < 64 ? sight_ahead[k] : 0);
                seen = 1.0f - view.opacity * (1.0f - t);
            }
            if (occluder.absolute) {
                if (view.visible) factor *= seen;
            } else {
                // Capped at 1.5; a NaN ratio fails the comparison and gives the cap.
                const f32x4 own = k < 64 && ((own_even >> k) & 1) != 0
                                      ? own_value[k]
                                      : plane_transmission_quad(*view.transmission, px[i], py[i],
                                                                fetch_ahead && k < 64 ? own_ahead[k] : 0);
                const f32x4 ratio = seen / own;
                factor *= ratio < 1.5f ? ratio : one * 1.5f;
            }
        }
        store(out.factors + 3 * i, factor);
    }
    return ChunkDimming::per_pixel;
}

// The three vectors of floats that hold `vector_lanes` pixels in a row, as lanes of: each
// channel's value of `quad` (lanes 0-2) ...
inline void spread_channels(f32x4 quad, f32v* lanes) {
    const auto spread = [lanes](auto q) {
        if constexpr (vector_lanes == 8) {
            lanes[0] = __builtin_shufflevector(q, q, 0, 1, 2, 0, 1, 2, 0, 1);
            lanes[1] = __builtin_shufflevector(q, q, 2, 0, 1, 2, 0, 1, 2, 0);
            lanes[2] = __builtin_shufflevector(q, q, 1, 2, 0, 1, 2, 0, 1, 2);
        } else {
            lanes[0] = __builtin_shufflevector(q, q, 0, 1, 2, 0);
            lanes[1] = __builtin_shufflevector(q, q, 1, 2, 0, 1);
            lanes[2] = __builtin_shufflevector(q, q, 2, 0, 1, 2);
        }
    };
    spread(quad);
}

// ... and each pixel's value of `pixels` in its three floats.
inline void spread_pixels(f32v pixels, f32v* lanes) {
    const auto spread = [lanes](auto p) {
        if constexpr (vector_lanes == 8) {
            lanes[0] = __builtin_shufflevector(p, p, 0, 0, 0, 1, 1, 1, 2, 2);
            lanes[1] = __builtin_shufflevector(p, p, 2, 3, 3, 3, 4, 4, 4, 5);
            lanes[2] = __builtin_shufflevector(p, p, 5, 5, 6, 6, 6, 7, 7, 7);
        } else {
            lanes[0] = __builtin_shufflevector(p, p, 0, 0, 0, 1);
            lanes[1] = __builtin_shufflevector(p, p, 1, 1, 2, 2);
            lanes[2] = __builtin_shufflevector(p, p, 2, 3, 3, 3);
        }
    };
    spread(pixels);
}

// The light at `at`, a vector or a float as `Light` is f32v or float; +0 for a first light,
// which never reads the rows, so that its sums are those made on cleared rows, -0 included.
template <class Light>
Light light_at(const float* at, bool first_light) {
    if (first_light) return Light{};
    if constexpr (std::is_same_v<Light, float>) return *at;
    else return load<Light>(at);
}

// Adds the chunk's colours, each times the factor of its channel (lanes 0-2 of `factor`), to
// the frame at `out`.
inline void add_evenly_dimmed(float* out, const float* colours, std::size_t floats, f32x4 factor, bool first_light) {
    f32v lanes[3];
    spread_channels(factor, lanes);
    std::size_t j = 0;
    for (; j + 3 * vector_lanes <= floats; j += 3 * vector_lanes)
        for (std::size_t k = 0; k < 3; ++k) {
            float* const at = out + j + k * vector_lanes;
            store(at, light_at<f32v>(at, first_light) + load<f32v>(colours + j + k * vector_lanes) * lanes[k]);
        }
    for (; j < floats; ++j) out[j] = light_at<float>(out + j, first_light) + colours[j] * factor[j % 3];
}

// Adds the chunk's colours, each times its pixel's dust brightness and then the steady factors
// of its channel in order, to the frame at `out`: the factors are worked out in the lanes of
// the colours they dim, never stored. `brightness` holds whole vectors past the chunk's pixels.
inline void add_dust_dimmed(float* out, const float* colours, std::size_t floats, const float* brightness,
                            const f32x4* steady, std::size_t steady_count, bool first_light) {
    std::size_t j = 0;
    for (; j + 3 * vector_lanes <= floats; j += 3 * vector_lanes) {
        f32v factors[3], scales[3];
        spread_pixels(load<f32v>(brightness + j / 3), factors);
        for (std::size_t k = 0; k < steady_count; ++k) {
            spread_channels(steady[k], scales);
            for (std::size_t q = 0; q < 3; ++q) factors[q] *= scales[q];
        }
        for (std::size_t q = 0; q < 3; ++q) {
            float* const at = out + j + q * vector_lanes;
            store(at, light_at<f32v>(at, first_light) + load<f32v>(colours + j + q * vector_lanes) * factors[q]);
        }
    }
    for (; j < floats; ++j) {
        float factor = brightness[j / 3];
        for (std::size_t k = 0; k < steady_count; ++k) factor *= steady[k][j % 3];
        out[j] = light_at<float>(out + j, first_light) + colours[j] * factor;
    }
}

// A pixel's points are origin + u * step_x + v * step_y, added in that order: the first sum
// is its column's part, worked out once for all the rows of a block of columns.
inline void column_parts(const PlaneMapping& m, std::size_t start, std::size_t count, double* x, double* y) {
    for (std::size_t i = 0; i < count; i += vector_lanes) {
        f64v u;
        for (std::size_t l = 0; l < vector_lanes; ++l) u[l] = static_cast<double>(start + i + l);
        store(x + i, lanes_of(m.origin[0]) + u * lanes_of(m.step_x[0]));
        store(y + i, lanes_of(m.origin[1]) + u * lanes_of(m.step_x[1]));
    }
}

}  // namespace

void add_layer_rows(LightPixel* rows, std::size_t frame_width, std::size_t first_row, std::size_t row_count,
                    const LayerRowJob& job) {
    const PlaneMapping& m = job.mapping;
    const LevelGeometry level_a = level_geometry(job.level_a, job.scale_a);
    const bool blended = job.level_b != nullptr;
    const LevelGeometry level_b = blended ? level_geometry(job.level_b, job.scale_b) : level_a;
    const bool dimmed = job.dust != nullptr || job.occluder_count > 0;
    const f64v layer_x0 = lanes_of(job.x0), layer_y0 = lanes_of(job.y0);

    // The kernel is called for a tile of columns or for whole rows; either way the next block of
    // columns starts block_pixels further right.
    constexpr double block_columns = static_cast<double>(block_pixels);
    const TexelsAhead ahead_a = {rows_ahead_offset(m, level_a.inverse_scale, level_a.image->width),
                                 columns_ahead_offset(m, level_a.inverse_scale, level_a.image->width, block_columns)};
    const TexelsAhead ahead_b = {rows_ahead_offset(m, level_b.inverse_scale, level_b.image->width),
                                 columns_ahead_offset(m, level_b.inverse_scale, level_b.image->width, block_columns)};
    double layer_x[block_pixels], layer_y[block_pixels], sight_x[block_pixels], sight_y[block_pixels];
    double px[chunk_pixels], py[chunk_pixels];
    LevelReads reads_a, reads_b;
    reads_a.offsets_fit = has_32_bit_offsets(*level_a.image);
    reads_b.offsets_fit = has_32_bit_offsets(*level_b.image);
    float colours[3 * chunk_pixels + 1];
    ChunkFactors dimming;
    // Without rotation the level reads and the dust reads take their column parts once a block
    // and their row parts once a row (see axis_aligned).
    const bool axis = axis_aligned(m) && !job.unshared_reads;
    const DustLayer* const dust_layer = job.dust != nullptr ? job.dust->layer : nullptr;
    const bool axis_dust = axis && dust_layer != nullptr && axis_aligned(job.dust->mapping) && dust_layer->cols > 0 &&
                           dust_layer->rows > 0;
    const double inverse_cell = dust_layer != nullptr ? exact_inverse_cell(*dust_layer) : 0.0;
    ColumnReads columns_a[block_pixels / chunk_pixels], columns_b[block_pixels / chunk_pixels];
    double block_x[block_pixels];  // an axis-aligned block's points' x, the same on every row
    DustColumns sight_columns, point_columns;
    for (std::size_t block = job.c0; block < job.c1; block += block_pixels) {
        const std::size_t block_end = job.c1 - block < block_pixels ? job.c1 : block + block_pixels;
        column_parts(m, block, block_end - block, layer_x, layer_y);
        if (job.dust != nullptr) column_parts(job.dust->mapping, block, block_end - block, sight_x, sight_y);
        if (axis) {
            // Every row adds the same zero to x (see axis_aligned), the first row's as well as any.
            const f64v row_x = lanes_of(static_cast<double>(first_row) * m.step_y[0]);
            for (std::size_t i = 0; i < block_end - block; i += vector_lanes) {
                const f64v x = load<f64v>(layer_x + i) + row_x;
                store(block_x + i, x);
                const f32v lx = __builtin_convertvector(x - layer_x0, f32v);
                column_reads(level_a, lx, i % chunk_pixels, columns_a[i / chunk_pixels]);
                if (blended) column_reads(level_b, lx, i % chunk_pixels, columns_b[i / chunk_pixels]);
            }
            for (std::size_t at = 0; at < block_end - block; at += chunk_pixels) {
                const std::size_t count = block_end - block - at < chunk_pixels ? block_end - block - at : chunk_pixels;
                close_column_reads(count, columns_a[at / chunk_pixels]);
                if (blended) close_column_reads(count, columns_b[at / chunk_pixels]);
            }
            if (axis_dust) {
                const double sight_row_x = static_cast<double>(first_row) * job.dust->mapping.step_y[0];
                double sight_points[block_pixels];
                for (std::size_t i = 0; i < block_end - block; i += vector_lanes)
                    store(sight_points + i, load<f64v>(sight_x + i) + sight_row_x);
                dust_columns(*dust_layer, sight_points, block_end - block, inverse_cell, sight_columns);
                dust_columns(*dust_layer, block_x, block_end - block, inverse_cell, point_columns);
            }
        }
        for (std::size_t r = 0; r < row_count; ++r) {
            const double v = static_cast<double>(first_row + r);
            const f64v row_x = lanes_of(v * m.step_y[0]), row_y = lanes_of(v * m.step_y[1]);
            // An axis-aligned row's y, the same in every column, and its level and dust parts.
            RowReads row_a{}, row_b{};
            RowWeights weights_a{}, weights_b{};
            double row_point_y = 0.0;
            float sight_fy = 0.0f, point_fy = 0.0f;
            if (axis) {
                const f64v y = lanes_of(layer_y[0]) + row_y;
                row_point_y = y[0];
                if (dimmed)
                    for (std::size_t i = 0; i < chunk_pixels; i += vector_lanes) store(py + i, y);
                const f32v ly = __builtin_convertvector(y - layer_y0, f32v);
                row_a = row_reads(level_a, ly);
                weights_a = row_weights(*level_a.image, row_a);
                if (blended) {
                    row_b = row_reads(level_b, ly);
                    weights_b = row_weights(*level_b.image, row_b);
                }
                if (axis_dust) {
                    const double sight_y_row = sight_y[0] + v * job.dust->mapping.step_y[1];
                    sight_fy = dust_row(*dust_layer, sight_y_row, block_end - block, inverse_cell, sight_columns);
                    point_fy = dust_row(*dust_layer, row_point_y, block_end - block, inverse_cell, point_columns);
                }
            }
            // Where the occluders leave the block's whole row idle or steady, its chunks are so
            // too, with the same factors (their runs lie within its run): the row's dimming is
            // then found once for them all.
            bool row_settled = false;
            ChunkDimming row_dimming = ChunkDimming::per_pixel;
            if (dimmed && block_end - block > chunk_pixels && !job.unshared_reads) {
                const std::size_t last = block_end - block - 1;
                const double ax = axis ? block_x[0] : layer_x[0] + row_x[0];
                const double ay = axis ? row_point_y : layer_y[0] + row_y[0];
                const double bx = axis ? block_x[last] : layer_x[last] + row_x[0];
                const double by = axis ? row_point_y : layer_y[last] + row_y[0];
                Settlement settlement;
                settle_occluders(job, static_cast<double>(block), static_cast<double>(block_end - 1), v, ax, ay, bx, by,
                                 settlement);
                if (settlement.settled) {
                    row_settled = true;
                    row_dimming = settled_dimming(job, settlement, dimming);
                }
            }
            for (std::size_t start = block; start < block_end; start += chunk_pixels) {
                const std::size_t count = block_end - start < chunk_pixels ? block_end - start : chunk_pixels;
                const std::size_t at = start - block;
                // The chunk's points: an axis-aligned row's are its block's, all on the row's y.
                const double* const points_x = axis ? block_x + at : px;
                // An axis-aligned chunk read from within its levels is sampled from its columns'
                // and row's parts alone; the others get the general reads.
                const ColumnReads& chunk_a = columns_a[at / chunk_pixels];
                const ColumnReads& chunk_b = columns_b[at / chunk_pixels];
                const bool axis_inner = axis && axis_inner_chunk(chunk_a, row_a, reads_a) &&
                                        (!blended || axis_inner_chunk(chunk_b, row_b, reads_b));
                if (axis) {
                    if (!axis_inner) {
                        axis_level_reads(chunk_a, row_a, count, reads_a);
                        if (blended) axis_level_reads(chunk_b, row_b, count, reads_b);
                    }
                } else {
                    for (std::size_t i = 0; i < count; i += vector_lanes) {
                        const f64v x = load<f64v>(layer_x + at + i) + row_x;
                        const f64v y = load<f64v>(layer_y + at + i) + row_y;
                        if (dimmed) {
                            store(px + i, x);
                            store(py + i, y);
                        }
                        const f32v lx = __builtin_convertvector(x - layer_x0, f32v);
                        const f32v ly = __builtin_convertvector(y - layer_y0, f32v);
                        level_reads(level_a, lx, ly, i, reads_a);
                        if (blended) level_reads(level_b, lx, ly, i, reads_b);
                    }
                }
                const std::size_t floats = 3 * count;
                const bool block_top = static_cast<double>(r) < prefetch_rows;
                const TexelsAhead row_ahead_a = {ahead_a.rows, block_top ? ahead_a.next_block : 0};
                const TexelsAhead row_ahead_b = {ahead_b.rows, block_top ? ahead_b.next_block : 0};
                if (axis_inner && blended)
                    axis_sample_blended(chunk_a, weights_a, 3 * level_a.image->width, chunk_b, weights_b,
                                        3 * level_b.image->width, job.blend, colours, count, row_ahead_a, row_ahead_b);
                else if (axis_inner)
                    axis_sample_level(chunk_a, weights_a, 3 * level_a.image->width, colours, count, row_ahead_a);
                else if (blended)
                    sample_blended_levels(*level_a.image, *level_b.image, job.blend, reads_a, reads_b, colours, count,
                                          row_ahead_a, row_ahead_b);
                else
                    sample_level(*level_a.image, reads_a, colours, count, row_ahead_a);
                auto* const out = reinterpret_cast<float*>(rows + r * frame_width + start);
                // A band's rows come from beyond the nearest cache, whether read by a layer
                // or only written by its first: the next row's pixels are fetched meanwhile.
                if (r + 1 < row_count)
                    for (std::size_t b = 0; b < 3 * count; b += 16) __builtin_prefetch(out + 3 * frame_width + b, 1);
                if (!dimmed) {
                    add_evenly_dimmed(out, colours, floats, f32x4{} + job.opacity, job.first_light);
                    continue;
                }
                if (axis_dust)
                    axis_dust_brightness(job, count, at, sight_columns, sight_fy, point_columns, point_fy,
                                         dimming.brightness);
                else if (job.dust != nullptr)
                    dust_brightness(job, count, v, sight_x + at, sight_y + at, points_x, py, dimming.brightness);
                const ChunkDimming chunk_dimming =
                    row_settled ? row_dimming : chunk_factors(job, start, count, v, points_x, py, dimming);
                switch (chunk_dimming) {
                    case ChunkDimming::even:
                        add_evenly_dimmed(out, colours, floats, dimming.even, job.first_light);
                        break;
                    case ChunkDimming::settled_dust:
                        add_dust_dimmed(out, colours, floats, dimming.brightness, dimming.steady, dimming.steady_count,
                                        job.first_light);
                        break;
                    case ChunkDimming::per_pixel:
                        for (std::size_t j = 0; j < floats; ++j)
                            out[j] = light_at<float>(out + j, job.first_light) + colours[j] * dimming.factors[j];
                        break;
                }
            }
        }
    }
}
