// The 8-bit kernels, written once. Included inside a target's namespace after it defines
// `vector_bytes` (16 or 32) and `kernel_target`.

namespace {

using u8v = std::uint8_t __attribute__((vector_size(vector_bytes)));
using u8_half = std::uint8_t __attribute__((vector_size(vector_bytes / 2)));
using u8_quarter = std::uint8_t __attribute__((vector_size(vector_bytes / 4)));
using u16v = std::uint16_t __attribute__((vector_size(vector_bytes)));
using u16_half = std::uint16_t __attribute__((vector_size(vector_bytes / 2)));
using u32v = std::uint32_t __attribute__((vector_size(vector_bytes)));

constexpr std::size_t u8_lanes = vector_bytes;
constexpr std::size_t u16_lanes = vector_bytes / 2;
constexpr std::size_t u32_lanes = vector_bytes / 4;

template <class V, class T>
inline V load(const T* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
inline void store(T* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}

inline u8v minimum(u8v a, u8v b) { return a < b ? a : b; }
inline u8v maximum(u8v a, u8v b) { return a < b ? b : a; }
inline std::uint8_t minimum(std::uint8_t a, std::uint8_t b) { return a < b ? a : b; }
inline std::uint8_t maximum(std::uint8_t a, std::uint8_t b) { return a < b ? b : a; }

void gaussian_row_u8(const std::uint8_t* padded, std::uint16_t* out, std::size_t width,
                     const std::uint16_t* coefficients, std::size_t ksize) {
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

void gaussian_column_u8(const std::uint16_t* const* rows, std::uint8_t* out, std::size_t width,
                        const std::uint16_t* coefficients, std::size_t ksize) {
    std::size_t x = 0;
    for (; x + u32_lanes <= width; x += u32_lanes) {
        u32v sum = {};
        for (std::size_t j = 0; j < ksize; ++j)
            sum += std::uint32_t{coefficients[j]} * __builtin_convertvector(load<u16_half>(rows[j] + x), u32v);
        sum = (sum + 32768u) >> 16;
        sum = sum < 255u ? sum : 255u;
        store(out + x, __builtin_convertvector(sum, u8_quarter));
    }
    for (; x < width; ++x) {
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j < ksize; ++j) sum += std::uint32_t{coefficients[j]} * rows[j][x];
        sum = (sum + 32768u) >> 16;
        out[x] = static_cast<std::uint8_t>(sum < 255u ? sum : 255u);
    }
}

// The 19 compare-exchanges of the 3 x 3 median; afterwards v[4] holds the median.
template <class V>
inline V median_of_nine(V v[9]) {
    constexpr int pairs[19][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2},
                                  {4, 5}, {7, 8}, {0, 3}, {5, 8}, {4, 7}, {3, 6}, {1, 4},
                                  {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};
    for (const auto& pair : pairs) {
        const V low = minimum(v[pair[0]], v[pair[1]]);
        v[pair[1]] = maximum(v[pair[0]], v[pair[1]]);
        v[pair[0]] = low;
    }
    return v[4];
}

void median3_row(const std::uint8_t* above, const std::uint8_t* current, const std::uint8_t* below,
                 std::uint8_t* out, std::size_t width) {
    std::size_t x = 0;
    for (; x + u8_lanes <= width; x += u8_lanes) {
        u8v v[9] = {load<u8v>(above + x),   load<u8v>(above + x + 1),   load<u8v>(above + x + 2),
                    load<u8v>(current + x), load<u8v>(current + x + 1), load<u8v>(current + x + 2),
                    load<u8v>(below + x),   load<u8v>(below + x + 1),   load<u8v>(below + x + 2)};
        store(out + x, median_of_nine(v));
    }
    for (; x < width; ++x) {
        std::uint8_t v[9] = {above[x],   above[x + 1],   above[x + 2],   current[x], current[x + 1],
                             current[x + 2], below[x], below[x + 1], below[x + 2]};
        out[x] = median_of_nine(v);
    }
}

template <bool take_minimum>
void combine_rows(const std::uint8_t* const* sources, std::size_t count, std::uint8_t* out, std::size_t length) {
    std::size_t x = 0;
    for (; x + u8_lanes <= length; x += u8_lanes) {
        u8v v = load<u8v>(sources[0] + x);
        for (std::size_t t = 1; t < count; ++t) {
            const u8v s = load<u8v>(sources[t] + x);
            v = take_minimum ? minimum(v, s) : maximum(v, s);
        }
        store(out + x, v);
    }
    for (; x < length; ++x) {
        std::uint8_t v = sources[0][x];
        for (std::size_t t = 1; t < count; ++t) v = take_minimum ? minimum(v, sources[t][x]) : maximum(v, sources[t][x]);
        out[x] = v;
    }
}

void minimum_of_rows(const std::uint8_t* const* sources, std::size_t count, std::uint8_t* out, std::size_t length) {
    combine_rows<true>(sources, count, out, length);
}

void maximum_of_rows(const std::uint8_t* const* sources, std::size_t count, std::uint8_t* out, std::size_t length) {
    combine_rows<false>(sources, count, out, length);
}

void binarize_above(const std::uint8_t* in, std::uint8_t* out, std::size_t length, std::uint8_t threshold) {
    std::size_t i = 0;
    const u8v t = u8v{} + threshold;
    for (; i + u8_lanes <= length; i += u8_lanes) store(out + i, static_cast<u8v>(load<u8v>(in + i) > t));
    for (; i < length; ++i) out[i] = in[i] > threshold ? 255 : 0;
}

}  // namespace

extern const U8Kernels u8_kernel_table = {kernel_target,   gaussian_row_u8, gaussian_column_u8, median3_row,
                                          minimum_of_rows, maximum_of_rows, binarize_above};
