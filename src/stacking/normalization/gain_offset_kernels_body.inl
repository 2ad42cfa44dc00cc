// The normalization kernels, written once. Included inside a target's namespace after it
// defines `lanes`, the vector type `Vec`, the lane mask `Mask` and: `first_lanes(n)`,
// `finite_lanes(v)`, `both(a, b)`, `load(p, mask)` (masked-off lanes are not read),
// `store(p, mask, v)` (masked-off lanes are not written), `broadcast(x)`, `multiply`,
// `add`, `fused(v, g, o)`.

namespace {

constexpr std::size_t longest_pattern_chunk = 8;

// Applies one lane group: the finite samples among the `active` lanes.
inline void apply_lanes(float* values, const float* gains, const float* offsets, Mask active) {
    const Vec v = load(values, active);
    const Mask finite = both(active, finite_lanes(v));
    store(values, finite, fused(v, load(gains, finite), load(offsets, finite)));
}

void gain_offset_rows(std::span<float> values, std::span<const float> gains, std::span<const float> offsets) {
    const std::size_t chunk = gains.size();
    if (chunk == 0) return;
    const std::size_t used = std::min(chunk, offsets.size());
    const std::size_t covered = values.size() / chunk * chunk;
    float* samples = values.data();
    if (chunk <= longest_pattern_chunk) {
        // Short chunks (one pixel's channels): repeat the coefficients over a whole number of
        // vectors and sweep the samples without a chunk loop. Lanes past `used` stay inactive.
        const std::size_t period = std::lcm(chunk, lanes);
        float pattern_gains[longest_pattern_chunk * lanes];
        float pattern_offsets[longest_pattern_chunk * lanes];
        bool pattern_active[longest_pattern_chunk * lanes];
        for (std::size_t k = 0; k < period; ++k) {
            pattern_gains[k] = gains[k % chunk];
            pattern_offsets[k] = k % chunk < used ? offsets[k % chunk] : 0.0f;
            pattern_active[k] = k % chunk < used;
        }
        Mask pattern_masks[longest_pattern_chunk];
        for (std::size_t v = 0; v < period / lanes; ++v) pattern_masks[v] = lanes_where(pattern_active + v * lanes);
        std::size_t phase = 0;
        for (std::size_t i = 0; i < covered; i += lanes) {
            const std::size_t left = covered - i;
            const Mask active =
                left >= lanes ? pattern_masks[phase / lanes] : both(pattern_masks[phase / lanes], first_lanes(left));
            apply_lanes(samples + i, pattern_gains + phase, pattern_offsets + phase, active);
            phase += lanes;
            if (phase == period) phase = 0;
        }
        return;
    }
    for (std::size_t start = 0; start < covered; start += chunk)
        for (std::size_t k = 0; k < used; k += lanes)
            apply_lanes(samples + start + k, gains.data() + k, offsets.data() + k, first_lanes(used - k));
}

void blended_gain_offset_row(std::span<float> values, std::span<const float> gains_upper,
                             std::span<const float> gains_lower, std::span<const float> offsets_upper,
                             std::span<const float> offsets_lower, float t) {
    const std::size_t count = std::min({values.size(), gains_upper.size(), gains_lower.size(), offsets_upper.size(),
                                        offsets_lower.size()});
    const Vec lower_share = broadcast(t);
    const Vec upper_share = broadcast(1.0f - t);
    for (std::size_t k = 0; k < count; k += lanes) {
        const Mask active = first_lanes(count - k);
        const Vec v = load(values.data() + k, active);
        const Mask finite = both(active, finite_lanes(v));
        const Vec gain = add(multiply(load(gains_lower.data() + k, finite), lower_share),
                             multiply(load(gains_upper.data() + k, finite), upper_share));
        const Vec offset = add(multiply(load(offsets_lower.data() + k, finite), lower_share),
                               multiply(load(offsets_upper.data() + k, finite), upper_share));
        store(values.data() + k, finite, fused(v, gain, offset));
    }
}

}  // namespace

const GainOffsetBuild gain_offset_build = {build_name, gain_offset_rows, blended_gain_offset_row};
