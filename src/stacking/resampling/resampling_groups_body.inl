// Bilinear and Lanczos-3 groups, written once over a target's `Lanes` (included inside the
// target's namespace after it defines them): `Lanes::count` output pixels at a time, with the
// resampler's border rule, clamping and arithmetic lane by lane and no fused operations, so
// the samples are bit for bit those of the scalar path. Every sample of a group is written,
// NaN where the scalar path leaves it alone.

namespace {

constexpr std::size_t lanes = Lanes::count;
constexpr std::size_t half_lanes = lanes / 2;

struct Positions {
    Lanes::Mask inside;
    Lanes::Ints kx;
    Lanes::Ints ky;
    Lanes::Floats fx;
    Lanes::Floats fy;
};

// Indices of the four neighbours' first samples.
struct Neighbours {
    Lanes::Ints i00, i10, i01, i11;
};

inline Lanes::Doubles splat_doubles(double value) {
    Lanes::Doubles v;
    for (std::size_t i = 0; i < half_lanes; ++i) v[i] = value;
    return v;
}

// A row's positions mapped into the source and clamped as the scalar path does.
class Geometry {
public:
    explicit Geometry(const ResampleRow& row) {
        const double tolerance = 1e-9, last_x = double(row.width - 1), last_y = double(row.height - 1);
        const double dy = row.y - row.translation_y;
        for (std::size_t i = 0; i < half_lanes; ++i) steps_[i] = double(i);
        low_ = splat_doubles(-tolerance);
        high_x_ = splat_doubles(last_x + tolerance);
        high_y_ = splat_doubles(last_y + tolerance);
        edge_x_ = splat_doubles(last_x);
        edge_y_ = splat_doubles(last_y);
        c_ = splat_doubles(row.c);
        d_ = splat_doubles(row.d);
        d_dy_ = splat_doubles(row.d * dy);
        c_dy_ = splat_doubles(row.c * dy);
        translation_x_ = splat_doubles(row.translation_x);
        last_column_ = int(row.width - 1);
        last_row_ = int(row.height - 1);
        width_ = int(row.width);
        channels_ = int(row.channels);
    }

    Positions positions(double first_x) const {
        const Half low = half(first_x), high = half(first_x + double(half_lanes));
        return Positions{Lanes::joined(low.inside, high.inside), Lanes::joined(low.kx, high.kx),
                         Lanes::joined(low.ky, high.ky), Lanes::joined(low.fx, high.fx),
                         Lanes::joined(low.fy, high.fy)};
    }

    Neighbours neighbours(Lanes::Ints kx, Lanes::Ints ky) const {
        using Int32s = std::int32_t __attribute__((vector_size(sizeof(Lanes::Ints))));
        const Int32s x = Int32s(kx), y = Int32s(ky);
        const Int32s x1 = x + 1 < last_column_ ? x + 1 : last_column_;
        const Int32s y1 = y + 1 < last_row_ ? y + 1 : last_row_;
        const Int32s row0 = y * width_, row1 = y1 * width_;
        return Neighbours{Lanes::Ints((row0 + x) * channels_), Lanes::Ints((row0 + x1) * channels_),
                          Lanes::Ints((row1 + x) * channels_), Lanes::Ints((row1 + x1) * channels_)};
    }

private:
    struct Half {
        Lanes::DoubleMask inside;
        Lanes::HalfInts kx, ky;
        Lanes::HalfFloats fx, fy;
    };

    Half half(double first_x) const {
        const Lanes::Doubles dx = (first_x + steps_) - translation_x_;
        const Lanes::Doubles sx = c_ * dx + d_dy_;
        const Lanes::Doubles sy = c_dy_ - d_ * dx;
        const Lanes::DoubleMask inside = (sx >= low_) & (sx <= high_x_) & (sy >= low_) & (sy <= high_y_);
        // std::clamp(v, 0, edge) for NaN-free v, as a maximum then a minimum that keep -0.
        const Lanes::Doubles above_x = Lanes::at_least_zero(sx), above_y = Lanes::at_least_zero(sy);
        const Lanes::Doubles px = edge_x_ < above_x ? edge_x_ : above_x;
        const Lanes::Doubles py = edge_y_ < above_y ? edge_y_ : above_y;
        const Lanes::HalfInts kx = __builtin_convertvector(px, Lanes::HalfInts);
        const Lanes::HalfInts ky = __builtin_convertvector(py, Lanes::HalfInts);
        return Half{inside, kx, ky,
                    __builtin_convertvector(px - __builtin_convertvector(kx, Lanes::Doubles), Lanes::HalfFloats),
                    __builtin_convertvector(py - __builtin_convertvector(ky, Lanes::Doubles), Lanes::HalfFloats)};
    }

    Lanes::Doubles steps_, low_, high_x_, high_y_, edge_x_, edge_y_, c_, d_, d_dy_, c_dy_, translation_x_;
    int last_column_, last_row_, width_, channels_;
};

// The scalar path's expression, operation for operation.
inline Lanes::Floats interpolate(Lanes::Floats q00, Lanes::Floats q10, Lanes::Floats q01, Lanes::Floats q11,
                                 Lanes::Floats fx, Lanes::Floats fy) {
    const Lanes::Floats one_minus_fx = Lanes::ones() - fx, one_minus_fy = Lanes::ones() - fy;
    const Lanes::Floats top = one_minus_fx * q00 + fx * q10;
    const Lanes::Floats bottom = one_minus_fx * q01 + fx * q11;
    return one_minus_fy * top + fy * bottom;
}

inline Lanes::Mask usable(Lanes::Mask in, Lanes::Floats q00, Lanes::Floats q10, Lanes::Floats q01,
                          Lanes::Floats q11) {
    return Lanes::both(Lanes::both(in, Lanes::both(Lanes::finite(q00), Lanes::finite(q10))),
                       Lanes::both(Lanes::finite(q01), Lanes::finite(q11)));
}

// Source rows of a group whose pixels lie side by side in at most two adjacent source rows:
// the lanes that moved to the second row read `top_moved` and `bottom_moved`, the others `top`
// and `bottom`.
struct SideBySide {
    const float* top;
    const float* bottom;
    const float* top_moved;
    const float* bottom_moved;
    bool two_rows;
};

// `apart` samples separate a sample from its right neighbour; `offset` samples into each row.
inline void store_side_by_side(const SideBySide& rows, std::size_t offset, std::size_t apart, Lanes::Mask moved,
                               Lanes::Floats fx, Lanes::Floats fy, Lanes::Mask in, float* out) {
    const float *top = rows.top + offset, *bottom = rows.bottom + offset;
    Lanes::Floats q00 = Lanes::load(top), q10 = Lanes::load(top + apart);
    Lanes::Floats q01 = Lanes::load(bottom), q11 = Lanes::load(bottom + apart);
    if (rows.two_rows) {
        const float *top_moved = rows.top_moved + offset, *bottom_moved = rows.bottom_moved + offset;
        q00 = Lanes::select(moved, Lanes::load(top_moved), q00);
        q10 = Lanes::select(moved, Lanes::load(top_moved + apart), q10);
        q01 = Lanes::select(moved, Lanes::load(bottom_moved), q01);
        q11 = Lanes::select(moved, Lanes::load(bottom_moved + apart), q11);
    }
    Lanes::store(out, Lanes::select(usable(in, q00, q10, q01, q11), interpolate(q00, q10, q01, q11, fx, fy),
                                    Lanes::nan()));
}

inline void fill_nan(float* out, std::size_t count) {
    for (std::size_t i = 0; i < count; i += lanes) Lanes::store(out + i, Lanes::nan());
}

// Where a group's pixels fall in the source: side by side when their columns follow one
// another in one source row or two adjacent ones, the lanes in `moved` in the row of the last.
struct GroupSpan {
    int first_column;
    int first_row;
    int end_row;
    Lanes::Mask moved;
    bool side_by_side;
};

inline GroupSpan group_span(const Positions& p) {
    const int first_column = Lanes::first(p.kx), first_row = Lanes::first(p.ky), end_row = Lanes::last(p.ky);
    const Lanes::Mask moved = Lanes::equal(p.ky, end_row);
    const bool side_by_side =
        Lanes::all(Lanes::consecutive(p.kx, first_column)) &&
        (end_row == first_row || ((end_row == first_row + 1 || end_row + 1 == first_row) &&
                                  Lanes::all(Lanes::either(moved, Lanes::equal(p.ky, first_row)))));
    return GroupSpan{first_column, first_row, end_row, moved, side_by_side};
}

GroupsDone bilinear_groups(const ResampleRow& row) {
    const std::size_t groups = row.count / lanes;
    const std::size_t channels = row.channels;
    const Geometry geometry(row);
    const int last_column = int(row.width - 1), last_row = int(row.height - 1);
    const std::size_t row_samples = row.width * channels;

    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * lanes;
        float* out = row.out + first * channels;
        const Positions p = geometry.positions(row.first_x + double(first));
        if (Lanes::none(p.inside)) {
            fill_nan(out, lanes * channels);
            continue;
        }

        // Through a near-identity transform the pixels of a group sit side by side with their
        // right neighbours inside: then plain loads fetch the neighbours.
        const GroupSpan span = group_span(p);
        const int first_row = span.first_row, end_row = span.end_row;
        const Lanes::Mask moved = span.moved;
        if (span.side_by_side && span.first_column + int(lanes) <= last_column) {
            const auto row_at = [&](int y) {
                return row.source + std::size_t(y) * row_samples + std::size_t(span.first_column) * channels;
            };
            const int next_row = std::min(first_row + 1, last_row), next_end_row = std::min(end_row + 1, last_row);
            const SideBySide rows{row_at(first_row), row_at(next_row), row_at(end_row), row_at(next_end_row),
                                  end_row != first_row};
            // The row below the lowest one read is the next output row's, read from memory for
            // the first time: fetch it while this row computes.
            const int lowest = std::max(next_row, next_end_row);
            if (lowest < last_row) {
                const float* below = row_at(lowest) + row_samples;
                for (std::size_t k = 0; k <= lanes * channels; k += 16)
                    _mm_prefetch(reinterpret_cast<const char*>(below + k), _MM_HINT_T0);
            }
            if (channels == 1) {
                store_side_by_side(rows, 0, 1, moved, p.fx, p.fy, p.inside, out);
                continue;
            }
            for (std::size_t part = 0; part < 3; ++part)
                store_side_by_side(rows, lanes * part, 3, Lanes::spread(moved, part), Lanes::spread(p.fx, part),
                                   Lanes::spread(p.fy, part), Lanes::spread(p.inside, part), out + lanes * part);
            continue;
        }

        const Neighbours at = geometry.neighbours(p.kx, p.ky);
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const float* base = row.source + ch;
            const Lanes::Floats q00 = Lanes::gather(base, at.i00, p.inside);
            const Lanes::Floats q10 = Lanes::gather(base, at.i10, p.inside);
            const Lanes::Floats q01 = Lanes::gather(base, at.i01, p.inside);
            const Lanes::Floats q11 = Lanes::gather(base, at.i11, p.inside);
            const Lanes::Floats value = Lanes::select(usable(p.inside, q00, q10, q01, q11),
                                                      interpolate(q00, q10, q01, q11, p.fx, p.fy), Lanes::nan());
            if (channels == 1) {
                Lanes::store(out, value);
                continue;
            }
            alignas(64) float values[lanes];
            Lanes::store(values, value);
            for (std::size_t lane = 0; lane < lanes; ++lane) out[lane * channels + ch] = values[lane];
        }
    }
    return GroupsDone{groups * lanes, lanes, 0};
}

// The taps' weights for each lane's fraction, as the scalar path looks them up.
struct LaneWeights {
    Lanes::Floats w[6];
    Lanes::Floats positive;  // the positive lobes' sum
};

inline LaneWeights lane_weights(const Lanczos3Table& table, Lanes::Floats fraction) {
    const Lanes::Floats scaled = fraction * Lanes::splat(float(lanczos3_phases)) + Lanes::splat(0.5f);
    const Lanes::Ints phase = Lanes::at_most(Lanes::truncate(scaled), int(lanczos3_phases));
    const Lanes::Ints first_weight = Lanes::times(phase, 6);
    LaneWeights weights;
    for (std::size_t k = 0; k < 6; ++k) weights.w[k] = Lanes::gather(table[0].data() + k, first_weight);
    weights.positive = ((weights.w[0] + weights.w[2]) + weights.w[3]) + weights.w[5];
    return weights;
}

// The scalar path's guarded pass over six taps, lane by lane.
inline Lanes::Floats guarded_pass(const LaneWeights& weights, const Lanes::Floats* t) {
    const Lanes::Floats* w = weights.w;
    const Lanes::Floats positive = ((w[0] * t[0] + w[2] * t[2]) + w[3] * t[3]) + w[5] * t[5];
    const Lanes::Floats negative = w[4] * t[4] + w[1] * t[1];
    return Lanes::select(Lanes::greater(Lanes::magnitude(negative), Lanes::splat(0.3f) * Lanes::magnitude(positive)),
                         positive / weights.positive, positive + negative);
}

// Lanczos-3 for one channel of a group, its taps read by tap(row, column) from the 6 × 6
// window's top left; bilinear from the window's middle four where that is not finite.
template <class Tap>
inline Lanes::Floats lanczos3_channel(const LaneWeights& wx, const LaneWeights& wy, const Positions& p,
                                      const Tap& tap) {
    Lanes::Floats passes[6];
    Lanes::Floats q[2][2];
    for (std::size_t r = 0; r < 6; ++r) {
        Lanes::Floats taps[6];
        for (std::size_t k = 0; k < 6; ++k) taps[k] = tap(r, k);
        if (r == 2 || r == 3) q[r - 2][0] = taps[2], q[r - 2][1] = taps[3];
        passes[r] = guarded_pass(wx, taps);
    }
    const Lanes::Floats value = guarded_pass(wy, passes);
    const Lanes::Floats fallback =
        Lanes::select(usable(p.inside, q[0][0], q[0][1], q[1][0], q[1][1]),
                      interpolate(q[0][0], q[0][1], q[1][0], q[1][1], p.fx, p.fy), Lanes::nan());
    return Lanes::select(Lanes::both(p.inside, Lanes::finite(value)), value, fallback);
}

// A group is done here when its pixels sit side by side in at most two adjacent source rows
// with every 6 × 6 window inside the source; the others are left.
GroupsDone lanczos3_groups(const ResampleRow& row) {
    const std::size_t groups = row.count / lanes;
    const std::size_t channels = row.channels;
    const std::size_t row_samples = row.width * channels;
    const Lanczos3Table& table = lanczos3_weight_table();
    const Geometry geometry(row);
    const int last_column = int(row.width - 1), last_row = int(row.height - 1);
    std::uint32_t left = 0;

    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * lanes;
        float* out = row.out + first * channels;
        const Positions p = geometry.positions(row.first_x + double(first));
        if (Lanes::none(p.inside)) {
            fill_nan(out, lanes * channels);
            continue;
        }
        const GroupSpan span = group_span(p);
        const int first_column = span.first_column, first_row = span.first_row, end_row = span.end_row;
        const Lanes::Mask moved = span.moved;
        if (!(span.side_by_side && first_column >= 2 && first_column + int(lanes) + 2 <= last_column &&
              std::min(first_row, end_row) >= 2 && std::max(first_row, end_row) + 3 <= last_row)) {
            left |= std::uint32_t(1) << g;
            continue;
        }

        const LaneWeights wx = lane_weights(table, p.fx), wy = lane_weights(table, p.fy);
        const float* window =
            row.source + std::size_t(first_row - 2) * row_samples + std::size_t(first_column - 2) * channels;
        const bool two_rows = end_row != first_row;
        if (channels == 1) {
            const float* moved_window = window + std::ptrdiff_t(end_row - first_row) * std::ptrdiff_t(row_samples);
            Lanes::store(out, lanczos3_channel(wx, wy, p, [&](std::size_t r, std::size_t k) {
                             const std::size_t at = r * row_samples + k;
                             const Lanes::Floats tap = Lanes::load(window + at);
                             return two_rows ? Lanes::select(moved, Lanes::load(moved_window + at), tap) : tap;
                         }));
            continue;
        }
        // Three channels: each lane's taps gathered from its own pixel, in its own row.
        const Lanes::Ints index = Lanes::plus_where(Lanes::times(Lanes::steps(), 3), moved,
                                                    two_rows ? (end_row - first_row) * int(row_samples) : 0);
        alignas(64) float values[3][lanes];
        for (std::size_t ch = 0; ch < 3; ++ch)
            Lanes::store(values[ch], lanczos3_channel(wx, wy, p, [&](std::size_t r, std::size_t k) {
                             return Lanes::gather(window + r * row_samples + k * 3 + ch, index);
                         }));
        for (std::size_t lane = 0; lane < lanes; ++lane)
            for (std::size_t ch = 0; ch < 3; ++ch) out[lane * 3 + ch] = values[ch][lane];
    }
    return GroupsDone{groups * lanes, lanes, left};
}

}  // namespace

const ResamplingGroups resampling_groups{target_name, bilinear_groups, lanczos3_groups};
