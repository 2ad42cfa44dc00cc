// The eight-sample impulse test, written once. Included inside a target's namespace after it
// defines `vector_bytes` (16 or 32): the eight samples are two vectors or one. Every operation
// is the scalar filter's, lane by lane, so each build gives the same bits.

namespace {

#include "platform/processor/unaligned_vectors.inl"

using f32v = float __attribute__((vector_size(vector_bytes)));
using u32v = std::uint32_t __attribute__((vector_size(vector_bytes)));
using i32v = std::int32_t __attribute__((vector_size(vector_bytes)));
constexpr std::size_t lanes = vector_bytes / sizeof(float);
constexpr std::size_t block_samples = 8;

inline u32v bits_of(f32v v) {
    u32v bits;
    __builtin_memcpy(&bits, &v, sizeof v);
    return bits;
}

inline f32v float_of(u32v bits) {
    f32v v;
    __builtin_memcpy(&v, &bits, sizeof v);
    return v;
}

// base::total_order_key and its inverse, lane by lane.
inline u32v total_order_keys(f32v v) {
    const u32v bits = bits_of(v);
    return bits ^ (reinterpret_cast<u32v>(reinterpret_cast<i32v>(bits) >> 31) | 0x80000000u);
}

inline f32v from_total_order_keys(u32v keys) {
    return float_of(keys ^ (~reinterpret_cast<u32v>(reinterpret_cast<i32v>(keys) >> 31) | 0x80000000u));
}

inline void order(u32v& a, u32v& b) {
    const u32v low = a < b ? a : b;
    b = a < b ? b : a;
    a = low;
}

// The network of the scalar median_of_eight, lane by lane.
inline f32v median_of_eight(const f32v (&values)[8]) {
    u32v k[8];
    for (int i = 0; i < 8; ++i) k[i] = total_order_keys(values[i]);
    order(k[0], k[2]), order(k[1], k[3]), order(k[4], k[6]), order(k[5], k[7]);
    order(k[0], k[4]), order(k[1], k[5]), order(k[2], k[6]), order(k[3], k[7]);
    order(k[0], k[1]), order(k[2], k[3]), order(k[4], k[5]), order(k[6], k[7]);
    order(k[2], k[4]), order(k[3], k[5]);
    order(k[1], k[4]), order(k[3], k[6]);
    order(k[3], k[4]);
    return (from_total_order_keys(k[3]) + from_total_order_keys(k[4])) * 0.5f;
}

// All ones in the lanes whose value is finite.
inline i32v finite_lanes(f32v v) {
    return reinterpret_cast<i32v>((bits_of(v) & 0x7fffffffu) < 0x7f800000u);
}

// The eight neighbours `step` pixels away of the samples at `centre`.
inline void load_neighbours(const float* centre, std::size_t width, std::size_t step, f32v (&neighbours)[8]) {
    int count = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const std::ptrdiff_t offset =
                (dy * static_cast<std::ptrdiff_t>(width) + dx) * static_cast<std::ptrdiff_t>(step);
            neighbours[count++] = load<f32v>(centre + offset);
        }
    }
}

// Whether the samples at `centre` and all their neighbours are finite.
inline bool all_finite(const float* centre, std::size_t width, std::size_t step) {
    f32v neighbours[8];
    load_neighbours(centre, width, step, neighbours);
    i32v finite = finite_lanes(load<f32v>(centre));
    for (const f32v& neighbour : neighbours) finite &= finite_lanes(neighbour);
    for (std::size_t lane = 0; lane < lanes; ++lane)
        if (finite[lane] == 0) return false;
    return true;
}

// The test on the `lanes` samples from `index`, all finite with finite neighbours.
inline unsigned filter_lanes(const float* source, float* image, std::size_t width, std::size_t step,
                             std::size_t index, float low_sigma, float high_sigma) {
    f32v neighbours[8];
    load_neighbours(source + index, width, step, neighbours);
    const f32v centre = load<f32v>(source + index);
    const f32v median = median_of_eight(neighbours);
    f32v deviations[8];
    for (int i = 0; i < 8; ++i) deviations[i] = float_of(bits_of(neighbours[i] - median) & 0x7fffffffu);
    const f32v spread = median_of_eight(deviations) * base::mad_to_sigma;
    const float smallest = std::numeric_limits<float>::min();
    const f32v sigma = spread < smallest ? f32v{} + smallest : spread;
    const f32v difference = centre - median;
    const i32v replace = (difference > high_sigma * sigma) | (-difference > low_sigma * sigma);
    unsigned replaced = 0;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        if (replace[lane] == 0) continue;
        image[index + lane] = median[lane];
        ++replaced;
    }
    return replaced;
}

}  // namespace

std::optional<unsigned> filter_impulse_block(const float* source, float* image, std::size_t width, std::size_t step,
                                             std::size_t index, float low_sigma, float high_sigma) {
    for (std::size_t part = 0; part < block_samples; part += lanes)
        if (!all_finite(source + index + part, width, step)) return std::nullopt;
    unsigned replaced = 0;
    for (std::size_t part = 0; part < block_samples; part += lanes)
        replaced += filter_lanes(source, image, width, step, index + part, low_sigma, high_sigma);
    return replaced;
}
