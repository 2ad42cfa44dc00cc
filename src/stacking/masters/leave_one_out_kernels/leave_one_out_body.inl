// The leave-one-out loops, written once. Included inside a target's namespace after it defines
// `vector_bytes` (16 or 32); only builtins, the shared loads and stores and these own helpers
// are used.

namespace {

#include "platform/processor/unaligned_vectors.inl"

using f64v = double __attribute__((vector_size(vector_bytes)));
using i64v = std::int64_t __attribute__((vector_size(vector_bytes)));
using f32v = float __attribute__((vector_size(vector_bytes)));
using i32v = std::int32_t __attribute__((vector_size(vector_bytes)));
using u32v = std::uint32_t __attribute__((vector_size(vector_bytes)));
using u16v = std::uint16_t __attribute__((vector_size(vector_bytes)));
using u8v = std::uint8_t __attribute__((vector_size(vector_bytes)));
constexpr std::size_t double_lanes = vector_bytes / 8;
constexpr std::size_t float_lanes = vector_bytes / 4;
using verdict_bytes = std::uint8_t __attribute__((vector_size(float_lanes)));

constexpr double kClearMoment = 1e-20;  // spreads well above the floor
constexpr double kClearMargin = 1e-9;

void accumulate_moments(const float* x, std::size_t length, float n, float* mean, float* second_moment) {
    std::size_t j = 0;
    for (; j + float_lanes <= length; j += float_lanes) {
        const f32v value = load<f32v>(x + j);
        f32v m = load<f32v>(mean + j), s = load<f32v>(second_moment + j);
        const f32v d = value - m;
        m = d / n + m;
        s = (value - m) * d + s;
        store(mean + j, m);
        store(second_moment + j, s);
    }
    for (; j < length; ++j) {
        const float d = x[j] - mean[j];
        mean[j] = d / n + mean[j];
        second_moment[j] = (x[j] - mean[j]) * d + second_moment[j];
    }
}

// Lane by lane, written so that GCC emits one widening instruction for each width; the
// template keeps the forms of the other widths from being checked.
template <class Vector, class Value>
inline Vector lanes_of(const Value* v) {
    constexpr std::size_t lanes = sizeof(Vector) / sizeof(Vector{}[0]);
    if constexpr (lanes == 8) return Vector{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    else if constexpr (lanes == 4) return Vector{v[0], v[1], v[2], v[3]};
    else return Vector{v[0], v[1]};
}

inline f64v widened(const float* values) { return lanes_of<f64v>(values); }

// The same double operations in the same order as the exact test's statistics.
inline i64v verdict_lanes(f64v x, f64v mean, f64v second_moment, double inputs, double sigma_low,
                          double sigma_high) {
    const f64v others_mean = (mean * inputs - x) / (inputs - 1);
    const f64v d = x - others_mean;
    const f64v others_moment = second_moment - (x - mean) * d;
    const f64v limit = d < 0.0 ? f64v{} + sigma_low : f64v{} + sigma_high;
    const f64v deviation = d * d * (inputs - 2);
    const f64v allowance = limit * limit * others_moment;
    const i64v clear = others_moment > kClearMoment * (inputs - 2);
    const i64v inside = clear & (deviation < allowance * (1 - kClearMargin));
    const i64v outside = clear & (deviation > allowance * (1 + kClearMargin));
    return outside ? i64v{} + std::int64_t{kRejected} : inside ? i64v{} + std::int64_t{kKept} : i64v{} + std::int64_t{kUndecided};
}

// The low bytes of two neighbouring groups of verdict lanes, in order.
template <class Bytes>
inline verdict_bytes packed_as(Bytes low, Bytes high) {
    if constexpr (sizeof(Bytes) == 32) return __builtin_shufflevector(low, high, 0, 8, 16, 24, 32, 40, 48, 56);
    else return __builtin_shufflevector(low, high, 0, 8, 16, 24);
}

inline verdict_bytes packed_verdicts(i64v low, i64v high) {
    return packed_as(reinterpret_cast<const u8v&>(low), reinterpret_cast<const u8v&>(high));
}

void clear_verdicts(const float* x, const float* mean, const float* second_moment, std::size_t length,
                    double inputs, double sigma_low, double sigma_high, std::uint8_t* verdict) {
    std::size_t j = 0;
    for (; j + float_lanes <= length; j += float_lanes) {
        const i64v low = verdict_lanes(widened(x + j), widened(mean + j), widened(second_moment + j), inputs,
                                       sigma_low, sigma_high);
        const std::size_t k = j + double_lanes;
        const i64v high = verdict_lanes(widened(x + k), widened(mean + k), widened(second_moment + k), inputs,
                                        sigma_low, sigma_high);
        const verdict_bytes bytes = packed_verdicts(low, high);
        store(verdict + j, bytes);
    }
    for (; j < length; j += double_lanes) {
        f64v tail_x{}, tail_mean{}, tail_moment{};
        for (std::size_t l = 0; l < double_lanes && j + l < length; ++l) {
            tail_x[l] = x[j + l];
            tail_mean[l] = mean[j + l];
            tail_moment[l] = second_moment[j + l];
        }
        const i64v lanes = verdict_lanes(tail_x, tail_mean, tail_moment, inputs, sigma_low, sigma_high);
        for (std::size_t l = 0; l < double_lanes && j + l < length; ++l)
            verdict[j + l] = static_cast<std::uint8_t>(lanes[l]);
    }
}

// The low halves of the count lanes, in order.
template <class Halves>
inline void store_narrow_counts(std::uint16_t* counts, Halves halves) {
    using stored = std::uint16_t __attribute__((vector_size(float_lanes * 2)));
    stored narrow;
    if constexpr (float_lanes == 8) narrow = __builtin_shufflevector(halves, halves, 0, 2, 4, 6, 8, 10, 12, 14);
    else narrow = __builtin_shufflevector(halves, halves, 0, 2, 4, 6);
    store(counts, narrow);
}

// Counts are kept in 16 bits when the inputs cannot fill them, else in 32.
template <class Count>
inline u32v loaded_counts(const Count* counts) {
    if constexpr (sizeof(Count) == 4) return load<u32v>(counts);
    else return lanes_of<u32v>(counts);
}

template <class Count>
inline void store_counts(Count* counts, u32v count) {
    if constexpr (sizeof(Count) == 4) store(counts, count);
    else store_narrow_counts(counts, __builtin_bit_cast(u16v, count));
}

// A dropped lane's quotient is computed and thrown away.
inline void fold_lanes(f32v value, i32v verdicts, std::uint32_t full_count, u32v& count, f32v& mean, u32v& kept,
                       i32v& full) {
    const i32v keep = verdicts == 0;
    full |= keep & (count == full_count);
    count -= reinterpret_cast<const u32v&>(keep);
    // Unsigned to float with one rounding: both halves convert exactly, the sum rounds once.
    // The halves fit a signed lane, whose conversion is one instruction.
    const f32v count_value = __builtin_convertvector(__builtin_bit_cast(i32v, count >> 16), f32v) * 65536.0f +
                             __builtin_convertvector(__builtin_bit_cast(i32v, count & 0xffffu), f32v);
    const f32v folded = (value - mean) / count_value + mean;
    mean = keep ? folded : mean;
    kept -= reinterpret_cast<const u32v&>(keep);
}

template <class Count>
bool fold_kept_samples(const float* x, const std::uint8_t* verdict, std::size_t length, Count* accepted_count,
                       float* output, std::uint64_t& kept) {
    constexpr std::uint32_t full_count = Count(~Count{0});
    u32v kept_lanes{};
    i32v full{};
    std::size_t i = 0;
    for (; i + float_lanes <= length; i += float_lanes) {
        const f32v value = load<f32v>(x + i);
        f32v mean = load<f32v>(output + i);
        u32v count = loaded_counts(accepted_count + i);
        fold_lanes(value, lanes_of<i32v>(verdict + i), full_count, count, mean, kept_lanes, full);
        store(output + i, mean);
        store_counts(accepted_count + i, count);
    }
    if (i < length) {
        f32v value{}, mean{};
        u32v count{};
        i32v verdicts = i32v{} + std::int32_t{kRejected};
        for (std::size_t l = 0; i + l < length; ++l) {
            value[l] = x[i + l];
            mean[l] = output[i + l];
            count[l] = accepted_count[i + l];
            verdicts[l] = verdict[i + l];
        }
        fold_lanes(value, verdicts, full_count, count, mean, kept_lanes, full);
        for (std::size_t l = 0; i + l < length; ++l) {
            output[i + l] = mean[l];
            accepted_count[i + l] = static_cast<Count>(count[l]);
        }
    }
    std::uint64_t total = 0;
    std::int32_t any_full = 0;
    for (std::size_t l = 0; l < float_lanes; ++l) {
        total += kept_lanes[l];
        any_full |= full[l];
    }
    kept = total;
    return any_full == 0;
}

}  // namespace

const LeaveOneOutKernels leave_one_out_build{accumulate_moments, clear_verdicts, fold_kept_samples<std::uint32_t>,
                                             fold_kept_samples<std::uint16_t>};
