// The 8-bit kernels, written once. Included inside a target's namespace after it defines
// `vector_bytes` (16 or 32) and `kernel_target`.

namespace {

#include "platform/processor/unaligned_vectors.inl"

using u8v = std::uint8_t __attribute__((vector_size(vector_bytes)));
using u8_half = std::uint8_t __attribute__((vector_size(vector_bytes / 2)));
using u16v = std::uint16_t __attribute__((vector_size(vector_bytes)));
using i32v = std::int32_t __attribute__((vector_size(vector_bytes)));
using u8_quarter = std::uint8_t __attribute__((vector_size(vector_bytes / 4)));

constexpr std::size_t u8_lanes = vector_bytes;
constexpr std::size_t u16_lanes = vector_bytes / 2;
constexpr std::size_t i32_lanes = vector_bytes / 4;

inline u8v minimum(u8v a, u8v b) { return a < b ? a : b; }
inline u8v maximum(u8v a, u8v b) { return a < b ? b : a; }
inline std::uint8_t minimum(std::uint8_t a, std::uint8_t b) { return a < b ? a : b; }
inline std::uint8_t maximum(std::uint8_t a, std::uint8_t b) { return a < b ? b : a; }

// Calls kernel(count) with a count of taps or rows as a compile-time constant for the small
// sizes that filters use, so that the loops over them unroll and the coefficients stay in
// registers, else as a number (with more taps the unrolled loops run out of vector registers).
template <class Kernel>
inline void with_constant_count(std::size_t count, Kernel kernel) {
    switch (count) {
        case 2: return kernel(std::integral_constant<std::size_t, 2>{});
        case 3: return kernel(std::integral_constant<std::size_t, 3>{});
        case 5: return kernel(std::integral_constant<std::size_t, 5>{});
        case 7: return kernel(std::integral_constant<std::size_t, 7>{});
        case 9: return kernel(std::integral_constant<std::size_t, 9>{});
        case 11: return kernel(std::integral_constant<std::size_t, 11>{});
        case 13: return kernel(std::integral_constant<std::size_t, 13>{});
        default: return kernel(count);
    }
}

template <class Taps>
void gaussian_row_taps(const std::uint8_t* padded, std::uint16_t* out, std::size_t width,
                       const std::uint16_t* coefficients, Taps ksize) {
    std::size_t x = 0;
    for (; x + u16_lanes <= width; x += u16_lanes) {
        u16v sum = {};
        for (std::size_t i = 0; i < ksize; ++i)
            sum += coefficients[i] * __builtin_convertvector(load<u8_half>(padded + x + i), u16v);
        store(out + x, sum);
    }
    for (; x < width; ++x) {
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < ksize; ++i)
            sum = static_cast<std::uint16_t>(sum + coefficients[i] * padded[x + i]);
        out[x] = sum;
    }
}

void gaussian_row_u8(const std::uint8_t* padded, std::uint16_t* out, std::size_t width,
                     const std::uint16_t* coefficients, std::size_t ksize) {
    with_constant_count(ksize, [&](auto taps) { gaussian_row_taps(padded, out, width, coefficients, taps); });
}

// The coefficients add up to 256, so the sums of c[j] times the low bytes and times the high
// bytes of the row-pass values each fit 16 bits: sum = 256 hi + lo, and
// (sum + 32768) >> 16 = (hi + 128 + (lo >> 8)) >> 8, which reaches 256 only where it wraps.
template <class Taps>
void gaussian_column_taps(const std::uint16_t* const* rows, std::uint8_t* out, std::size_t width,
                          const std::uint16_t* coefficients, Taps ksize) {
    std::size_t x = 0;
    for (; x + u16_lanes <= width; x += u16_lanes) {
        u16v lo = {}, hi = {};
        for (std::size_t j = 0; j < ksize; ++j) {
            const u16v t = load<u16v>(rows[j] + x);
            lo += coefficients[j] * (t & 0xFF);
            hi += coefficients[j] * (t >> 8);
        }
        const u16v carry = lo >> 8;
        u16v rounded = hi + 128 + carry;
        rounded = rounded < carry ? 0xFFFF : rounded;
        store(out + x, __builtin_convertvector(rounded >> 8, u8_half));
    }
    for (; x < width; ++x) {
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j < ksize; ++j) sum += std::uint32_t{coefficients[j]} * rows[j][x];
        sum = (sum + 32768u) >> 16;
        out[x] = static_cast<std::uint8_t>(sum < 255u ? sum : 255u);
    }
}

void gaussian_column_u8(const std::uint16_t* const* rows, std::uint8_t* out, std::size_t width,
                        const std::uint16_t* coefficients, std::size_t ksize) {
    with_constant_count(ksize, [&](auto taps) { gaussian_column_taps(rows, out, width, coefficients, taps); });
}

template <class V>
inline void sort_pair(V& low, V& high) {
    const V smaller = minimum(low, high);
    high = maximum(low, high);
    low = smaller;
}

template <class V>
inline V median_of_three(V a, V b, V c) {
    return maximum(minimum(a, b), minimum(maximum(a, b), c));
}

// The median of a 3 x 3 window from its rows (left, centre, right each): sort each row, then
// the median is the median of the largest low, the median middle and the smallest high.
// Any exact method gives the same fifth-smallest value; this one needs 30 minimum or maximum
// operations where the classic 19-exchange network needs 38.
template <class V>
inline V median_of_nine(V v[9]) {
    for (int row = 0; row < 9; row += 3) {
        sort_pair(v[row + 1], v[row + 2]);
        sort_pair(v[row], v[row + 1]);
        sort_pair(v[row + 1], v[row + 2]);
    }
    const V low = maximum(maximum(v[0], v[3]), v[6]);
    const V high = minimum(minimum(v[2], v[5]), v[8]);
    return median_of_three(low, median_of_three(v[1], v[4], v[7]), high);
}

void median3_row(const std::uint8_t* above, const std::uint8_t* current, const std::uint8_t* below,
                 std::uint8_t* out, std::size_t width) {
    // The edge columns repeat their own sample; all others read their neighbours directly.
    auto median_at = [&](std::size_t x) {
        const std::size_t left = x == 0 ? 0 : x - 1, right = x + 1 < width ? x + 1 : width - 1;
        std::uint8_t v[9] = {above[left],   above[x],   above[right], current[left], current[x],
                             current[right], below[left], below[x],   below[right]};
        return median_of_nine(v);
    };
    out[0] = median_at(0);
    if (width > u8_lanes + 1) {
        // Whole vectors over columns 1 .. width - 2; the last one may overlap its neighbour,
        // which only writes the same values twice.
        auto block = [&](std::size_t x) {
            u8v v[9] = {load<u8v>(above + x - 1),   load<u8v>(above + x),   load<u8v>(above + x + 1),
                        load<u8v>(current + x - 1), load<u8v>(current + x), load<u8v>(current + x + 1),
                        load<u8v>(below + x - 1),   load<u8v>(below + x),   load<u8v>(below + x + 1)};
            store(out + x, median_of_nine(v));
        };
        for (std::size_t x = 1; x + u8_lanes < width; x += u8_lanes) block(x);
        block(width - 1 - u8_lanes);
    } else {
        for (std::size_t x = 1; x + 1 < width; ++x) out[x] = median_at(x);
    }
    if (width > 1) out[width - 1] = median_at(width - 1);
}

template <bool take_minimum, class Count>
void combine_rows(const std::uint8_t* const* sources, Count count, std::uint8_t* out, std::size_t length) {
    if (length < u8_lanes) {
        for (std::size_t x = 0; x < length; ++x) {
            std::uint8_t v = sources[0][x];
            for (std::size_t t = 1; t < count; ++t)
                v = take_minimum ? minimum(v, sources[t][x]) : maximum(v, sources[t][x]);
            out[x] = v;
        }
        return;
    }
    // The last vector may overlap the one before. Minimum and maximum are idempotent, so the
    // overlap gets the same values again, even when sources[0] is out itself.
    auto block = [&](std::size_t x) {
        u8v v = load<u8v>(sources[0] + x);
        for (std::size_t t = 1; t < count; ++t) {
            const u8v s = load<u8v>(sources[t] + x);
            v = take_minimum ? minimum(v, s) : maximum(v, s);
        }
        store(out + x, v);
    };
    std::size_t x = 0;
    for (; x + u8_lanes <= length; x += u8_lanes) block(x);
    if (x < length) block(length - u8_lanes);
}

void minimum_of_rows(const std::uint8_t* const* sources, std::size_t count, std::uint8_t* out, std::size_t length) {
    with_constant_count(count, [&](auto rows) { combine_rows<true>(sources, rows, out, length); });
}

void maximum_of_rows(const std::uint8_t* const* sources, std::size_t count, std::uint8_t* out, std::size_t length) {
    with_constant_count(count, [&](auto rows) { combine_rows<false>(sources, rows, out, length); });
}

void binarize_above(const std::uint8_t* in, std::uint8_t* out, std::size_t length, std::uint8_t threshold) {
    std::size_t i = 0;
    const u8v t = u8v{} + threshold;
    for (; i + u8_lanes <= length; i += u8_lanes) store(out + i, static_cast<u8v>(load<u8v>(in + i) > t));
    for (; i < length; ++i) out[i] = in[i] > threshold ? 255 : 0;
}

// tan 22.5 and tan 67.5 degrees in units of 1/32768.
constexpr std::int32_t tan_22_5 = 13573;
constexpr std::int32_t tan_67_5 = 79109;

// The state at x, for V a vector of lanes from x on or a single int32. Every neighbour read
// lies in [x - 1, x + lanes], so a vector may load all of them and blend.
template <class V>
inline V load_lanes(const std::int32_t* p) {
    if constexpr (sizeof(V) == sizeof(std::int32_t)) return *p;
    else return load<V>(p);
}

template <class V>
inline V canny_state_at(const std::int32_t* above, const std::int32_t* here, const std::int32_t* below,
                        const std::int32_t* dx, const std::int32_t* dy, std::size_t x, std::int32_t low,
                        std::int32_t high) {
    const auto load = load_lanes<V>;
    const V m = load(here + x), gx = load(dx + x), gy = load(dy + x);
    const V a = gx < 0 ? -gx : gx;
    const V b = (gy < 0 ? -gy : gy) << 15;
    const auto horizontal = b < a * tan_22_5;
    const auto vertical = b > a * tan_67_5;
    const auto same_sign = (gx < 0) == (gy < 0);
    const V first = horizontal ? load(here + x - 1)
                    : vertical ? load(above + x)
                    : same_sign ? load(above + x - 1)
                                : load(above + x + 1);
    const V second = horizontal ? load(here + x + 1)
                     : vertical ? load(below + x)
                     : same_sign ? load(below + x + 1)
                                 : load(below + x - 1);
    // Along rows and columns the maximum must exceed its first neighbour and reach its second;
    // along diagonals it must exceed both.
    const auto survives = (m > low) & (m > first) & ((m > second) | ((m == second) & (horizontal | vertical)));
    const V edge = V{} + static_cast<std::int32_t>(CannyState::edge);
    const V weak = V{} + static_cast<std::int32_t>(CannyState::weak);
    const V not_edge = V{} + static_cast<std::int32_t>(CannyState::not_edge);
    return survives ? (m > high ? edge : weak) : not_edge;
}

void canny_suppress_row(const std::int32_t* above, const std::int32_t* here, const std::int32_t* below,
                        const std::int32_t* dx, const std::int32_t* dy, std::uint8_t* states, std::size_t width,
                        std::int32_t low, std::int32_t high) {
    std::size_t x = 0;
    for (; x + i32_lanes <= width; x += i32_lanes) {
        const i32v s = canny_state_at<i32v>(above, here, below, dx, dy, x, low, high);
        store(states + x, __builtin_convertvector(s, u8_quarter));
    }
    for (; x < width; ++x)
        states[x] = static_cast<std::uint8_t>(
            canny_state_at<std::int32_t>(above, here, below, dx, dy, x, low, high));
}

}  // namespace

extern const U8Kernels u8_kernel_table = {kernel_target,   gaussian_row_u8, gaussian_column_u8, median3_row,
                                          minimum_of_rows, maximum_of_rows, binarize_above,     canny_suppress_row};
