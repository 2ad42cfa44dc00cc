// The VNG rows, written once. Included inside a target's namespace after it defines
// `vector_bytes` (16, 32 or 64). As many pixels of one column parity as a vector holds floats
// are computed at once from five mosaic rows split into even and odd columns.

namespace {

using f32v = float __attribute__((vector_size(vector_bytes)));
using i32v = std::int32_t __attribute__((vector_size(vector_bytes)));
constexpr std::size_t lanes = vector_bytes / sizeof(float);

inline f32v load(const float* p) {
    f32v v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline f32v absolute(f32v v) {
    i32v bits;
    __builtin_memcpy(&bits, &v, sizeof v);
    bits &= 0x7fffffff;
    __builtin_memcpy(&v, &bits, sizeof v);
    return v;
}

inline f32v splat(float value) { return f32v{} + value; }

}  // namespace

void vng_demosaic_rows(std::span<const float> mosaic, std::size_t width, std::size_t height, const BayerLayout& layout,
                       std::size_t first_row, std::span<float> out_rows) {
    if (width < 5 || height < 5) return;
    const CfaColours colours(*layout.pattern, layout.x_offset, layout.y_offset);
    const VngTables tables = build_vng_tables(colours);
    const auto& directions = vng_directions();

    // Per mosaic row and column parity: `lanes` zeros, the columns of that parity, padding.
    // Five rows in turn: mosaic row y is split once, into slot y % 5, for the five output rows
    // that read it.
    const std::size_t even_width = width + (width & 1);
    const std::size_t line = even_width / 2 + 2 * lanes + 2;
    std::vector<float> scratch(5 * 2 * line, 0.0f);
    const auto slot_line = [&](std::size_t mosaic_row, int parity) {
        return scratch.data() + ((mosaic_row % 5) * 2 + std::size_t(parity)) * line + lanes;
    };
    std::size_t next_split = 0;  // mosaic rows from y - 2 up to here are split

    const std::size_t rows = out_rows.size() / (3 * width);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t y = first_row + r;
        if (y < 2 || y + 2 >= height) continue;
        for (next_split = std::max(next_split, y - 2); next_split <= y + 2; ++next_split) {
            const float* source = &mosaic[next_split * width];
            float* even = slot_line(next_split, 0);
            float* odd = slot_line(next_split, 1);
            for (std::size_t x = 0; x < width; ++x) (x & 1 ? odd : even)[x / 2] = source[x];
        }
        const auto line_of = [&](int dy, int parity) { return slot_line(y + std::size_t(dy), parity); };
        for (int p = 0; p < 2; ++p) {
            const auto& phase = tables[y & 1][p];
            const int own = phase[0].colours[0];
            const std::size_t end = (width - 2 - p + 1) / 2;  // first j with 2j + p ≥ width - 2
            for (std::size_t j0 = 1; j0 < end; j0 += lanes) {
                f32v window[5][5];
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int column = p + dx;  // relative to 2 * j0
                        const int parity = column & 1;
                        const std::ptrdiff_t shift = (column - parity) / 2;
                        window[dy + 2][dx + 2] = load(line_of(dy, parity) + static_cast<std::ptrdiff_t>(j0) + shift);
                    }
                }
                const auto v = [&](Offset o) { return window[o.dy + 2][o.dx + 2]; };
                f32v gradients[8];
                f32v high = splat(-std::numeric_limits<float>::infinity());
                f32v low = splat(std::numeric_limits<float>::infinity());
                for (std::size_t d = 0; d < 8; ++d) {
                    const auto& pairs = directions[d].pairs;
                    const auto gap = [&](std::size_t i) { return absolute(v(pairs[i][0]) - v(pairs[i][1])); };
                    const f32v g = (gap(0) + gap(1)) + 0.5f * (gap(2) + gap(3));
                    gradients[d] = g;
                    high = g > high ? g : high;
                    low = g < low ? g : low;
                }
                const f32v threshold = (high - low) * 0.5f + low * 1.5f;
                f32v accumulated[3] = {}, kept = {};
                for (std::size_t d = 0; d < 8; ++d) {
                    const VngPhaseDirection& entry = phase[d];
                    if (entry.counts[0] == 0 || entry.counts[1] == 0 || entry.counts[2] == 0) continue;
                    const i32v keep = !(gradients[d] > threshold);
                    f32v sums[3] = {};
                    for (std::size_t i = 0; i < 7; ++i) {
                        const Offset offset = i == 0 ? Offset{0, 0} : directions[d].neighbours[i - 1];
                        sums[entry.colours[i]] += v(offset);
                    }
                    f32v means[3];
                    for (int k = 0; k < 3; ++k) means[k] = sums[k] / static_cast<float>(entry.counts[k]);
                    for (int k = 0; k < 3; ++k)
                        if (k != own) accumulated[k] = keep ? (means[k] - means[own]) + accumulated[k] : accumulated[k];
                    kept = keep ? kept + 1.0f : kept;
                }
                const f32v centre = window[2][2];
                float* row = &out_rows[r * width * 3];
                for (int k = 0; k < 3; ++k) {
                    if (k == own) continue;
                    const f32v value = accumulated[k] / kept + centre;
                    for (std::size_t i = 0; i < lanes && j0 + i < end; ++i) row[(2 * (j0 + i) + p) * 3 + k] = value[i];
                }
            }
        }
    }
}
