// The calibration of a run of samples, written once. Included inside a target's namespace after
// it defines `vector_bytes` (16, 32 or 64). Every operation is the scalar one's, lane by lane, so
// each build gives the same bits, NaN payloads included: the one choice left to the compiler,
// which NaN a product of two NaNs keeps, needs a NaN dark scale, which callers never pass.

namespace {

#include "platform/processor/unaligned_vectors.inl"

using f32v = float __attribute__((vector_size(vector_bytes)));
constexpr std::size_t lanes = vector_bytes / sizeof(float);

// One cache line of every stream per step.
constexpr std::size_t step_samples = 64 / sizeof(float);
static_assert(step_samples % lanes == 0);

// The loop streams the light and up to three masters from memory at once; one core's hardware
// prefetchers lose their lead at every 4 KiB page of each, so every stream is also asked for
// 2 KiB ahead.
constexpr std::size_t prefetch_samples = 512;

constexpr float smallest_response = 1e-6f;
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float quiet_nan = std::numeric_limits<float>::quiet_NaN();

template <class Value>
inline Value broadcast(float value) {
    return Value{} + value;
}

// Light sample(s) at `i`: bias subtracted, then the dark times its scale (the product rounded
// first), then divided by a usable flat response, or NaN where the response is NaN, infinite or
// not above 1e-6. Value is float or f32v.
template <bool with_bias, bool with_dark, bool with_flat, class Value>
inline Value calibrated(const float* light, const LightMasterSamples& masters, Value scale, std::size_t i) {
    Value value = load<Value>(light + i);
    if constexpr (with_bias) value = value - load<Value>(masters.bias.data() + i);
    if constexpr (with_dark) value = value - load<Value>(masters.dark.data() + i) * scale;
    if constexpr (with_flat) {
        const Value response = load<Value>(masters.flat.data() + i);
        // NaN fails both comparisons; the division of the discarded lanes raises no trap.
        value = ((response > smallest_response) & (response < infinity)) ? value / response : broadcast<Value>(quiet_nan);
    }
    return value;
}

inline void prefetch(const float* p) { __builtin_prefetch(p, 0, 3); }

template <bool with_bias, bool with_dark, bool with_flat>
void calibrate_run(float* light, const LightMasterSamples& masters, std::size_t begin, std::size_t end) {
    const f32v scale_lanes = broadcast<f32v>(masters.dark_scale);
    std::size_t i = begin;
    for (; i + step_samples <= end; i += step_samples) {
        // Prefetches never fault, so the last ones may point past the arrays.
        prefetch(light + i + prefetch_samples);
        if constexpr (with_bias) prefetch(masters.bias.data() + i + prefetch_samples);
        if constexpr (with_dark) prefetch(masters.dark.data() + i + prefetch_samples);
        if constexpr (with_flat) prefetch(masters.flat.data() + i + prefetch_samples);
        for (std::size_t lane = 0; lane < step_samples; lane += lanes)
            store(light + i + lane, calibrated<with_bias, with_dark, with_flat>(light, masters, scale_lanes, i + lane));
    }
    for (; i < end; ++i) light[i] = calibrated<with_bias, with_dark, with_flat>(light, masters, masters.dark_scale, i);
}

}  // namespace

void calibrate_sample_run(float* light, const LightMasterSamples& masters, std::size_t begin, std::size_t end) {
    const bool bias = !masters.bias.empty(), dark = !masters.dark.empty(), flat = !masters.flat.empty();
    switch ((bias ? 4 : 0) | (dark ? 2 : 0) | (flat ? 1 : 0)) {
        case 0: return;
        case 1: return calibrate_run<false, false, true>(light, masters, begin, end);
        case 2: return calibrate_run<false, true, false>(light, masters, begin, end);
        case 3: return calibrate_run<false, true, true>(light, masters, begin, end);
        case 4: return calibrate_run<true, false, false>(light, masters, begin, end);
        case 5: return calibrate_run<true, false, true>(light, masters, begin, end);
        case 6: return calibrate_run<true, true, false>(light, masters, begin, end);
        default: return calibrate_run<true, true, true>(light, masters, begin, end);
    }
}
