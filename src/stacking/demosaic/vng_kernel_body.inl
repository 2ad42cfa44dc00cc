// The VNG rows, written once. Included inside a target's namespace after it defines
// `vector_bytes` (16, 32 or 64). As many pixels of one column parity as a vector holds floats
// are computed at once from five mosaic rows split into even and odd columns. The gradients
// are sums of four per-pixel absolute differences, so each difference is taken once per
// pixel, in rows beside the split mosaic rows, and shared by the pixels around it.

namespace {

#include "platform/processor/unaligned_vectors.inl"

using f32v = float __attribute__((vector_size(vector_bytes)));
using i32v = std::int32_t __attribute__((vector_size(vector_bytes)));
constexpr std::size_t lanes = vector_bytes / sizeof(float);

inline f32v absolute(f32v v) {
    i32v bits;
    __builtin_memcpy(&bits, &v, sizeof v);
    bits &= 0x7fffffff;
    __builtin_memcpy(&v, &bits, sizeof v);
    return v;
}

inline f32v splat(float value) { return f32v{} + value; }

// Calls body(std::integral_constant<std::size_t, i>) for i = 0 … n - 1, so tables indexed
// by i are read when compiling.
template <class Body, std::size_t... i>
inline void unrolled(Body&& body, std::index_sequence<i...>) {
    (body(std::integral_constant<std::size_t, i>{}), ...);
}

// A mean whose divisor is a power of two is exact as a multiplication; others divide.
template <int count>
inline f32v mean_of(f32v sum) {
    if constexpr (count == 1) return sum;
    else if constexpr ((count & (count - 1)) == 0) return sum * (1.0f / count);
    else return sum / static_cast<float>(count);
}

// Where the pixels of one column parity p find their neighbours at column offset dx: the
// line of that column's parity, shifted so that index j reads column 2j + p + dx.
struct ColumnShift {
    int parity;
    std::ptrdiff_t shift;
};

constexpr ColumnShift column_shift(int p, int dx) {
    const int column = p + dx;
    const int parity = column & 1;
    return {parity, (column - parity) / 2};
}

// The split rows one phase row reads: mosaic[dy + 2][dx + 2] and
// differences[difference][dy + 1][dx + 1], index j reading the pixel of column 2j + p + dx.
struct PhaseLines {
    const float* mosaic[5][5];
    const float* differences[4][3][3];
};

template <std::size_t d, std::size_t i>
inline f32v gradient_term(const PhaseLines& lines, std::size_t j0) {
    constexpr VngGradientTerm term = vng_gradient_term(vng_directions[d].pairs[i]);
    return load<f32v>(lines.differences[term.difference][term.midpoint.dy + 1][term.midpoint.dx + 1] + j0);
}

template <std::size_t d>
inline f32v gradient(const PhaseLines& lines, std::size_t j0) {
    return (gradient_term<d, 0>(lines, j0) + gradient_term<d, 1>(lines, j0)) +
           0.5f * (gradient_term<d, 2>(lines, j0) + gradient_term<d, 3>(lines, j0));
}

template <VngSiteCell cell, std::size_t d>
constexpr std::array<int, 3> colour_counts() {
    std::array<int, 3> counts{};
    ++counts[cell.at({0, 0})];
    for (const Offset o : vng_directions[d].neighbours) ++counts[cell.at(o)];
    return counts;
}

// A direction whose gradient is within the threshold adds, for each missing colour, the
// difference between that colour's mean and the site colour's mean over its seven samples.
template <VngSiteCell cell, std::size_t d>
inline void add_direction(const PhaseLines& lines, std::size_t j0, f32v gradient, f32v threshold, f32v (&accumulated)[3],
                          f32v& kept) {
    constexpr int own = cell.at({0, 0});
    constexpr std::array<int, 3> counts = colour_counts<cell, d>();
    if constexpr (counts[0] != 0 && counts[1] != 0 && counts[2] != 0) {
        const i32v keep = !(gradient > threshold);
        f32v sums[3] = {};
        sums[own] += load<f32v>(lines.mosaic[2][2] + j0);
        unrolled(
            [&](auto i) {
                constexpr Offset o = vng_directions[d].neighbours[decltype(i)::value];
                sums[cell.at(o)] += load<f32v>(lines.mosaic[o.dy + 2][o.dx + 2] + j0);
            },
            std::make_index_sequence<6>{});
        const f32v means[3] = {mean_of<counts[0]>(sums[0]), mean_of<counts[1]>(sums[1]), mean_of<counts[2]>(sums[2])};
        for (int k = 0; k < 3; ++k)
            if (k != own) accumulated[k] = keep ? (means[k] - means[own]) + accumulated[k] : accumulated[k];
        kept = keep ? kept + 1.0f : kept;
    }
}

// The three colours of `lanes` sites of one kind from index j0 on.
struct SiteColours {
    f32v channel[3];
};

// The two missing colours by the rule, divided by their gains, and the site's own measured
// sample.
template <VngSiteCell cell>
inline SiteColours site_colours(const PhaseLines& lines, const float* own_samples, const std::array<float, 3>& gains,
                                std::size_t j0) {
    constexpr int own = cell.at({0, 0});
    f32v gradients[8];
    f32v high = splat(-std::numeric_limits<float>::infinity());
    f32v low = splat(std::numeric_limits<float>::infinity());
    unrolled(
        [&](auto d) {
            const f32v g = gradient<decltype(d)::value>(lines, j0);
            gradients[d] = g;
            high = g > high ? g : high;
            low = g < low ? g : low;
        },
        std::make_index_sequence<8>{});
    const f32v threshold = (high - low) * 0.5f + low * 1.5f;
    f32v accumulated[3] = {}, kept = {};
    unrolled([&](auto d) { add_direction<cell, decltype(d)::value>(lines, j0, gradients[d], threshold, accumulated, kept); },
             std::make_index_sequence<8>{});
    const f32v centre = load<f32v>(lines.mosaic[2][2] + j0);
    SiteColours colours;
    for (int k = 0; k < 3; ++k) {
        if (k == own) {
            colours.channel[k] = load<f32v>(own_samples + j0);
            continue;
        }
        f32v value = accumulated[k] / kept + centre;
        // Dividing by a gain of 1 changes nothing, and green's always is 1.
        if (gains[k] != 1.0f) value = value / gains[k];
        // Which of two NaN operands a sum returns depends on the operand order each build's
        // compiler picks, so every NaN result is the one quiet NaN for the builds to agree.
        colours.channel[k] = value == value ? value : splat(std::numeric_limits<float>::quiet_NaN());
    }
    return colours;
}

// Lanes 0 … lanes / 2 - 1 (half 0) or the rest (half 1) of a and b, alternating.
template <std::size_t half, std::size_t... e>
inline f32v zip(f32v a, f32v b, std::index_sequence<e...>) {
    return __builtin_shufflevector(a, b, (e % 2 == 0 ? 0 : lanes) + half * lanes / 2 + e / 2 ...);
}

// Floats t·lanes … (t + 1)·lanes - 1 of the RGB triples of `lanes` pixels whose channels are
// c0, c1, c2: two two-source shuffles, channels 0 and 1 first, then channel 2.
constexpr int rgb_first_lane(std::size_t f) { return int(f % 3 == 0 ? f / 3 : f % 3 == 1 ? lanes + f / 3 : 0); }
constexpr int rgb_second_lane(std::size_t f, std::size_t e) { return int(f % 3 == 2 ? lanes + f / 3 : e); }

template <std::size_t t, std::size_t... e>
inline f32v rgb_part(f32v c0, f32v c1, f32v c2, std::index_sequence<e...>) {
    const f32v first = __builtin_shufflevector(c0, c1, rgb_first_lane(t * lanes + e)...);
    return __builtin_shufflevector(first, c2, rgb_second_lane(t * lanes + e, e)...);
}

// Pixels 2j0 … 2j0 + 2·lanes - 1 as RGB triples at `out`, from the colours of their even and
// odd columns.
inline void store_rgb(float* out, const SiteColours& even, const SiteColours& odd) {
    constexpr auto lane_indices = std::make_index_sequence<lanes>{};
    f32v pixels[2][3];
    for (int k = 0; k < 3; ++k) {
        pixels[0][k] = zip<0>(even.channel[k], odd.channel[k], lane_indices);
        pixels[1][k] = zip<1>(even.channel[k], odd.channel[k], lane_indices);
    }
    for (int h = 0; h < 2; ++h) {
        float* const part = out + 3 * lanes * std::size_t(h);
        store(part, rgb_part<0>(pixels[h][0], pixels[h][1], pixels[h][2], lane_indices));
        store(part + lanes, rgb_part<1>(pixels[h][0], pixels[h][1], pixels[h][2], lane_indices));
        store(part + 2 * lanes, rgb_part<2>(pixels[h][0], pixels[h][1], pixels[h][2], lane_indices));
    }
}

// The site one column to the right.
constexpr VngSiteCell beside(const VngSiteCell& cell) {
    return {{{cell.colour[0][1], cell.colour[0][0]}, {cell.colour[1][1], cell.colour[1][0]}}};
}

// One output row whose even columns are `even_cell` sites: both column parities a vector at a
// time and stored as whole RGB triples, the last pixels short of a vector pair one by one.
template <VngSiteCell even_cell>
void vng_row(const PhaseLines (&lines)[2], const float* const (&own_samples)[2], const std::array<float, 3>& gains,
             std::size_t width, float* row) {
    constexpr VngSiteCell odd_cell = beside(even_cell);
    const std::size_t paired_end = (width - 2) / 2;  // pixels below 2 · paired_end are interior
    std::size_t j0 = 1;
    for (; j0 + lanes <= paired_end; j0 += lanes)
        store_rgb(row + 6 * j0, site_colours<even_cell>(lines[0], own_samples[0], gains, j0),
                  site_colours<odd_cell>(lines[1], own_samples[1], gains, j0));
    for (int p = 0; p < 2; ++p) {
        const std::size_t end = (width - 1 - std::size_t(p)) / 2;  // first j with 2j + p ≥ width - 2
        for (std::size_t j = j0; j < end; j += lanes) {
            const SiteColours colours = p == 0 ? site_colours<even_cell>(lines[0], own_samples[0], gains, j)
                                               : site_colours<odd_cell>(lines[1], own_samples[1], gains, j);
            for (std::size_t i = 0; i < lanes && j + i < end; ++i)
                for (int k = 0; k < 3; ++k) row[(2 * (j + i) + std::size_t(p)) * 3 + std::size_t(k)] = colours.channel[k][i];
        }
    }
}

using RowKernel = void (*)(const PhaseLines (&)[2], const float* const (&)[2], const std::array<float, 3>&, std::size_t,
                           float*);

RowKernel row_kernel_for(const VngSiteCell& even_cell) {
    if (even_cell == vng_bayer_sites[0]) return &vng_row<vng_bayer_sites[0]>;
    if (even_cell == vng_bayer_sites[1]) return &vng_row<vng_bayer_sites[1]>;
    if (even_cell == vng_bayer_sites[2]) return &vng_row<vng_bayer_sites[2]>;
    return &vng_row<vng_bayer_sites[3]>;
}

// Columns 0, 2, 4, … of a row into `even`, columns 1, 3, … into `odd`: two strided loops,
// which vectorise, rather than one that picks a line per column.
inline void split_columns(const float* source, std::size_t width, float* even, float* odd) {
    for (std::size_t j = 0; j < width / 2; ++j) even[j] = source[2 * j];
    for (std::size_t j = 0; j < width / 2; ++j) odd[j] = source[2 * j + 1];
    if (width & 1) even[width / 2] = source[width - 1];
}

inline void scale(float* values, std::size_t count, float gain) {
    for (std::size_t i = 0; i < count; ++i) values[i] *= gain;
}

}  // namespace

void vng_demosaic_rows(std::span<const float> measured, std::size_t width, std::size_t height, const BayerLayout& layout,
                       const std::array<float, 3>& gains, std::size_t first_row, std::span<float> out_rows) {
    if (width < 5 || height < 5) return;
    const CfaColours colours(*layout.pattern, layout.x_offset, layout.y_offset);

    // Per row and column parity: `lanes` zeros, the balanced columns of that parity, padding.
    // Mosaic row y is balanced and split once, into slot y % 5 of its ring, for the five output
    // rows that read it; the differences of row y are taken once, into slot y % 3 of theirs,
    // for the three. Two more lines hold the output row's measured samples.
    const std::size_t even_width = width + (width & 1);
    const std::size_t half = even_width / 2;
    const std::size_t line = half + 2 * lanes + 2;
    constexpr std::size_t lines_per_parity = 5 + 3 * 4 + 1;
    std::vector<float> scratch(lines_per_parity * 2 * line, 0.0f);
    const auto mosaic_line = [&](std::size_t mosaic_row, int parity) {
        return scratch.data() + ((mosaic_row % 5) * 2 + std::size_t(parity)) * line + lanes;
    };
    const auto difference_line = [&](std::size_t difference, std::size_t row, int parity) {
        return scratch.data() + ((5 + (row % 3) * 4 + difference) * 2 + std::size_t(parity)) * line + lanes;
    };
    float* const own_sample_lines[2] = {scratch.data() + (lines_per_parity - 1) * 2 * line + lanes,
                                        scratch.data() + ((lines_per_parity - 1) * 2 + 1) * line + lanes};
    std::size_t next_split = 0;       // mosaic rows from y - 2 up to here are split
    std::size_t next_difference = 0;  // differences of rows from y - 1 up to here are taken

    const std::size_t rows = out_rows.size() / (3 * width);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t y = first_row + r;
        if (y < 2 || y + 2 >= height) continue;
        for (next_split = std::max(next_split, y - 2); next_split <= y + 2; ++next_split) {
            const auto row = static_cast<std::int64_t>(next_split);
            float* even = mosaic_line(next_split, 0);
            float* odd = mosaic_line(next_split, 1);
            split_columns(&measured[next_split * width], width, even, odd);
            scale(even, (width + 1) / 2, gains[colours.at(0, row)]);
            scale(odd, width / 2, gains[colours.at(1, row)]);
        }
        for (next_difference = std::max(next_difference, y - 1); next_difference <= y + 1; ++next_difference) {
            const std::size_t d_row = next_difference;
            for (int q = 0; q < 2; ++q) {
                for (std::size_t f = 0; f < 4; ++f) {
                    const auto end_of = [&](const Offset& o) {
                        const ColumnShift c = column_shift(q, o.dx);
                        return mosaic_line(d_row + std::size_t(o.dy), c.parity) + c.shift;
                    };
                    const float* a = end_of(vng_difference_ends[f][0]);
                    const float* b = end_of(vng_difference_ends[f][1]);
                    float* out = difference_line(f, d_row, q);
                    for (std::size_t j0 = 0; j0 <= half; j0 += lanes) store(out + j0, absolute(load<f32v>(a + j0) - load<f32v>(b + j0)));
                }
            }
        }
        split_columns(&measured[y * width], width, own_sample_lines[0], own_sample_lines[1]);
        PhaseLines lines[2];
        for (int p = 0; p < 2; ++p) {
            for (int dx = -2; dx <= 2; ++dx) {
                const ColumnShift c = column_shift(p, dx);
                for (int dy = -2; dy <= 2; ++dy)
                    lines[p].mosaic[dy + 2][dx + 2] = mosaic_line(y + std::size_t(dy), c.parity) + c.shift;
                if (dx < -1 || dx > 1) continue;
                for (std::size_t f = 0; f < 4; ++f)
                    for (int dy = -1; dy <= 1; ++dy)
                        lines[p].differences[f][dy + 1][dx + 1] =
                            difference_line(f, y + std::size_t(dy), c.parity) + c.shift;
            }
        }
        const auto at = [&](int dx, int dy) { return colours.at(dx, static_cast<std::int64_t>(y) + dy); };
        const VngSiteCell even_cell{{{at(0, 0), at(1, 0)}, {at(0, 1), at(1, 1)}}};
        const float* const own_samples[2] = {own_sample_lines[0], own_sample_lines[1]};
        row_kernel_for(even_cell)(lines, own_samples, gains, width, &out_rows[r * width * 3]);
    }
}
