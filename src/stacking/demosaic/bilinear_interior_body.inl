// The bilinear interior, written once. Included inside a target's namespace after it defines
// `vector_bytes` (16, 32 or 64). As many consecutive pixels as a vector holds floats are
// computed at once, every interpolation for every pixel, and each pixel keeps the ones its
// colour needs; the sums are taken in double, as the scalar rule of the frame takes them.

namespace {

#include "platform/processor/unaligned_vectors.inl"

using f32v = float __attribute__((vector_size(vector_bytes)));
using f64v = double __attribute__((vector_size(2 * vector_bytes)));
using i32v = std::int32_t __attribute__((vector_size(vector_bytes)));
constexpr std::size_t lanes = vector_bytes / sizeof(float);

inline f32v half_sum(f32v a, f32v b) {
    const f64v sum = f64v{} + __builtin_convertvector(a, f64v) + __builtin_convertvector(b, f64v);
    return __builtin_convertvector(sum * 0.5, f32v);
}

inline f32v quarter_sum(f32v a, f32v b, f32v c, f32v d) {
    const f64v sum = f64v{} + __builtin_convertvector(a, f64v) + __builtin_convertvector(b, f64v) +
                     __builtin_convertvector(c, f64v) + __builtin_convertvector(d, f64v);
    return __builtin_convertvector(sum * 0.25, f32v);
}

// Lanes alternating between the values for even and odd offsets from the first lane.
inline f32v alternating(float even, float odd) {
    f32v v;
    for (std::size_t k = 0; k < lanes; ++k) v[k] = k % 2 == 0 ? even : odd;
    return v;
}

// Output float t of a run of pixels, interleaved red, green, blue, comes from plane t % 3,
// lane t / 3. The first step takes red and green, the second adds blue.
constexpr int red_green_lane(std::size_t t) {
    return t % 3 == 0 ? int(t / 3) : t % 3 == 1 ? int(lanes + t / 3) : 0;
}
constexpr int blue_lane(std::size_t t, std::size_t k) { return t % 3 == 2 ? int(lanes + t / 3) : int(k); }

template <std::size_t part, std::size_t... k>
inline f32v interleaved(f32v red, f32v green, f32v blue, std::index_sequence<k...>) {
    const f32v red_green = __builtin_shufflevector(red, green, red_green_lane(part * lanes + k)...);
    return __builtin_shufflevector(red_green, blue, blue_lane(part * lanes + k, k)...);
}

// The constants of one output row: the gains of the three mosaic rows at the lanes of a run
// that starts on an odd column (the run's own columns) or an even one (its left and right
// neighbours), which lanes are green sites, and the row's other colour.
struct RowConstants {
    f32v up_own, up_side, mid_side, down_own, down_side;
    i32v green;
    int other;  // red (0) or blue (2): the colour of the row's non-green sites
    f32v pair_gains;  // the gain of `other` at green sites, green's elsewhere
    float opposite_gain;  // the gain of 2 - other
};

RowConstants row_constants(const CfaColours& colours, const std::array<float, 3>& gains, std::int64_t y) {
    const auto pattern = [&](std::int64_t row, std::int64_t start) {
        return alternating(gains[colours.at(start, row)], gains[colours.at(start + 1, row)]);
    };
    RowConstants c;
    c.up_own = pattern(y - 1, 1);
    c.up_side = pattern(y - 1, 0);
    c.mid_side = pattern(y, 0);
    c.down_own = pattern(y + 1, 1);
    c.down_side = pattern(y + 1, 0);
    const bool first_green = colours.at(1, y) == 1;
    for (std::size_t k = 0; k < lanes; ++k) c.green[k] = (k % 2 == 0) == first_green ? -1 : 0;
    c.other = colours.at(first_green ? 2 : 1, y);
    c.pair_gains = first_green ? alternating(gains[c.other], gains[1]) : alternating(gains[1], gains[c.other]);
    c.opposite_gain = gains[2 - c.other];
    return c;
}

// Pixels x … x + lanes - 1 of a row whose runs start on odd columns: `up`, `mid` and `down`
// point at column x - 1 of the three mosaic rows, `out` at the pixel x.
inline void interior_run(const float* up, const float* mid, const float* down, const RowConstants& c, float* out) {
    const f32v ul = load<f32v>(up) * c.up_side, uc = load<f32v>(up + 1) * c.up_own, ur = load<f32v>(up + 2) * c.up_side;
    const f32v ml = load<f32v>(mid) * c.mid_side, mr = load<f32v>(mid + 2) * c.mid_side;
    const f32v dl = load<f32v>(down) * c.down_side, dc = load<f32v>(down + 1) * c.down_own, dr = load<f32v>(down + 2) * c.down_side;
    const f32v own = load<f32v>(mid + 1);
    const f32v horizontal_pair = half_sum(ml, mr);
    const f32v vertical_pair = half_sum(uc, dc);
    const f32v cross_four = quarter_sum(uc, ml, mr, dc);
    const f32v diagonal_four = quarter_sum(ul, ur, dl, dr);
    // Green sites divide their horizontal pair, the others their cross: one division for both.
    const f32v divided = (c.green ? horizontal_pair : cross_four) / c.pair_gains;
    const f32v other = c.green ? divided : own;
    const f32v green = c.green ? own : divided;
    const f32v opposite = (c.green ? vertical_pair : diagonal_four) / c.opposite_gain;
    const f32v red = c.other == 0 ? other : opposite, blue = c.other == 0 ? opposite : other;
    constexpr auto lane_indices = std::make_index_sequence<lanes>();
    store(out, interleaved<0>(red, green, blue, lane_indices));
    store(out + lanes, interleaved<1>(red, green, blue, lane_indices));
    store(out + 2 * lanes, interleaved<2>(red, green, blue, lane_indices));
}

}  // namespace

void bilinear_interior_rows(std::span<const float> measured, std::size_t width, std::size_t height,
                            const CfaColours& colours, const std::array<float, 3>& gains, std::size_t first_row,
                            std::span<float> out_rows) {
    if (width < 3 || height < 3) return;
    const std::size_t rows = out_rows.size() / (3 * width);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t y = first_row + r;
        if (y == 0 || y + 1 >= height) continue;
        const RowConstants constants = row_constants(colours, gains, static_cast<std::int64_t>(y));
        const float* up = &measured[(y - 1) * width];
        const float* mid = up + width;
        const float* down = mid + width;
        float* out = &out_rows[r * width * 3];
        // Runs start on odd columns; a run reads one column past its last pixel.
        std::size_t x = 1;
        for (; x + lanes < width; x += lanes) interior_run(up + x - 1, mid + x - 1, down + x - 1, constants, out + 3 * x);
        const std::size_t left = width - 1 - x;
        if (left == 0) continue;
        // The last pixels through a padded copy of their neighbourhood.
        float window[3][lanes + 2] = {};
        for (std::size_t i = 0; i < left + 2; ++i) {
            window[0][i] = up[x - 1 + i];
            window[1][i] = mid[x - 1 + i];
            window[2][i] = down[x - 1 + i];
        }
        float pixels[3 * lanes];
        interior_run(window[0], window[1], window[2], constants, pixels);
        std::memcpy(out + 3 * x, pixels, 3 * left * sizeof(float));
    }
}
