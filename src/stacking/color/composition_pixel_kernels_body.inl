// The per-pixel passes, written once. Included inside a build's namespace (after its target
// pragma where it has one) that defines build_name and fused_multiply_add (whether the
// processor fuses them, rather than the C library); the compiler vectorises the loops for it.

namespace {

constexpr float nan_sample = std::numeric_limits<float>::quiet_NaN();

// Rec. 709 luma weights.
constexpr float red_weight = 0.2126f, green_weight = 0.7152f, blue_weight = 0.0722f;

// A finite test that vectorises: false for NaN and both infinities. The kernels join its results
// with `&`, not `&&`, to stay branch-free; const says that skips no side effect.
[[gnu::const]] inline bool is_finite_sample(float sample) {
    return std::fabs(sample) <= std::numeric_limits<float>::max();
}

// A channel's levels copied out of the pass, so that output writes cannot alias them.
template <bool normalized>
struct Levels {
    float black;
    float scale;

    explicit Levels(const PixelChannel& channel) : black(channel.black), scale(channel.scale) {}
    float operator()(float sample) const {
        if constexpr (normalized)
            return unit_clamp((sample - black) * scale);
        else
            return sample;
    }
};

template <bool normalized>
void native_rgb_run(const NativeRgbPass& pass, std::size_t first, std::size_t count, float* __restrict out) {
    const Levels<normalized> red_levels(pass.red), green_levels(pass.green), blue_levels(pass.blue);
    const float* __restrict r = pass.red.samples + first;
    const float* __restrict g = pass.green.samples + first;
    const float* __restrict b = pass.blue.samples + first;
    for (std::size_t i = 0; i < count; ++i) {
        const bool finite = is_finite_sample(r[i]) & is_finite_sample(g[i]) & is_finite_sample(b[i]);
        out[3 * i] = finite ? red_levels(r[i]) : nan_sample;
        out[3 * i + 1] = finite ? green_levels(g[i]) : nan_sample;
        out[3 * i + 2] = finite ? blue_levels(b[i]) : nan_sample;
    }
}

void native_rgb_pixels(const NativeRgbPass& pass, std::size_t first, std::size_t count, float* out) {
    if (pass.normalized)
        native_rgb_run<true>(pass, first, count, out);
    else
        native_rgb_run<false>(pass, first, count, out);
}

// The target luminance of a pixel from its normalized samples and their luminance y.
template <LuminanceMode mode>
float target_luminance(float l, float r, float g, float b, float y, float weight) {
    if constexpr (mode == LuminanceMode::Replace)
        return std::fma(1.0f - weight, y, l * weight);
    else if constexpr (mode == LuminanceMode::Super)
        return ((l + r) + g) + b;
    else
        return (r + g) + b;
}

template <LuminanceMode mode, bool normalized>
void luminance_rgb_run(const LuminanceRgbPass& pass, std::size_t first, std::size_t count, float* __restrict out) {
    constexpr bool with_luminance = mode != LuminanceMode::SuperRgb;
    const Levels<normalized> l_levels(pass.luminance), r_levels(pass.red), g_levels(pass.green),
        b_levels(pass.blue);
    const float weight = pass.weight;
    const float* __restrict lum = pass.luminance.samples + first;
    const float* __restrict r = pass.red.samples + first;
    const float* __restrict g = pass.green.samples + first;
    const float* __restrict b = pass.blue.samples + first;
    for (std::size_t i = 0; i < count; ++i) {
        bool finite = is_finite_sample(r[i]) & is_finite_sample(g[i]) & is_finite_sample(b[i]);
        if constexpr (with_luminance) finite &= is_finite_sample(lum[i]);
        const float rn = r_levels(r[i]), gn = g_levels(g[i]), bn = b_levels(b[i]);
        const float ln = with_luminance ? l_levels(lum[i]) : 0.0f;
        const float y = std::fma(rn, red_weight, std::fma(gn, green_weight, bn * blue_weight));
        const float t = target_luminance<mode>(ln, rn, gn, bn, y, weight);
        const bool scaled = (y > 1e-8f) & is_finite_sample(t);
        const float k = t / y;
        out[3 * i] = !finite ? nan_sample : scaled ? k * rn : t;
        out[3 * i + 1] = !finite ? nan_sample : scaled ? gn * k : t;
        out[3 * i + 2] = !finite ? nan_sample : scaled ? bn * k : t;
    }
}

template <bool normalized>
void luminance_rgb_mode(const LuminanceRgbPass& pass, std::size_t first, std::size_t count, float* out) {
    switch (pass.mode) {
        case LuminanceMode::Replace: return luminance_rgb_run<LuminanceMode::Replace, normalized>(pass, first, count, out);
        case LuminanceMode::Super: return luminance_rgb_run<LuminanceMode::Super, normalized>(pass, first, count, out);
        case LuminanceMode::SuperRgb: return luminance_rgb_run<LuminanceMode::SuperRgb, normalized>(pass, first, count, out);
    }
}

void luminance_rgb_pixels(const LuminanceRgbPass& pass, std::size_t first, std::size_t count, float* out) {
    if (pass.normalized)
        luminance_rgb_mode<true>(pass, first, count, out);
    else
        luminance_rgb_mode<false>(pass, first, count, out);
}

// Each output channel c is fma(m[c][0], S, fma(m[c][1], H, m[c][2] * O)); S is 0 without SII.
template <bool with_sii, bool normalized>
void palette_run(const PalettePass& pass, std::size_t first, std::size_t count, float* __restrict out) {
    const Levels<normalized> h_levels(pass.ha), o_levels(pass.oiii), s_levels(pass.sii);
    const PaletteMatrix m = pass.matrix;
    const float* __restrict h_samples = pass.ha.samples + first;
    const float* __restrict o_samples = pass.oiii.samples + first;
    const float* __restrict s_samples = pass.sii.samples + first;
    for (std::size_t i = 0; i < count; ++i) {
        bool finite = is_finite_sample(h_samples[i]) & is_finite_sample(o_samples[i]);
        if constexpr (with_sii) finite &= is_finite_sample(s_samples[i]);
        const float h = h_levels(h_samples[i]), o = o_levels(o_samples[i]);
        const float s = with_sii ? s_levels(s_samples[i]) : 0.0f;
        for (std::size_t c = 0; c < 3; ++c) {
            const float mixed = std::fma(m[c][0], s, std::fma(m[c][1], h, m[c][2] * o));
            out[3 * i + c] = finite ? mixed : nan_sample;
        }
    }
}

template <bool normalized>
void palette_sii(const PalettePass& pass, std::size_t first, std::size_t count, float* out) {
    if (pass.with_sii)
        palette_run<true, normalized>(pass, first, count, out);
    else
        palette_run<false, normalized>(pass, first, count, out);
}

void palette_pixels(const PalettePass& pass, std::size_t first, std::size_t count, float* out) {
    if (pass.normalized)
        palette_sii<true>(pass, first, count, out);
    else
        palette_sii<false>(pass, first, count, out);
}

// Foraxx takes a run in blocks of this many pixels, each channel's curve over a block at once.
// Short blocks keep the reads of the three stacks close together: on 6000 x 4000 stacks 64
// pixels ran the pass in 0.7 of the time 256 took (and 16 or 1024 slower still).
constexpr std::size_t foraxx_block = 64;

// Each block's stack samples are asked for this many samples ahead: between two blocks' reads
// the curves and powers run for several hundred cycles, and one worker spent about 4 % less
// time with them in flight (8 blocks ahead; 32 gained no more).
constexpr std::size_t foraxx_prefetch_distance = 512;
constexpr std::size_t cache_line_samples = 64 / sizeof(float);

// out[i] = the curve's value of normalized sample i, stretch::kernels::evaluate's bits. The
// levels keep a loop of their own: taken inside the curve's loop, the pass ran about 6 % slower.
template <bool normalized>
void stretch_block(const PixelChannel& channel, const stretch::kernels::PreparedCurve& curve, const float* samples,
                   float* __restrict out) {
    const Levels<normalized> levels(channel);
    alignas(64) float x[foraxx_block];
    for (std::size_t i = 0; i < foraxx_block; ++i) x[i] = levels(samples[i]);
    std::visit(
        [&](const auto& prepared) {
            for (std::size_t i = 0; i < foraxx_block; ++i) {
                const float value =
                    stretch::kernels::narrowed_unit_value(prepared, is_finite_sample(x[i]) ? x[i] : 0.0f);
                out[i] = is_finite_sample(x[i]) ? value : 0.0f;
            }
        },
        curve);
}

// out[i] = powf(x[i], 1 - x[i]) for a block's x[i] in [0, 1] where the estimate settles the
// rounding, else NaN; returns the mask of the NaN lanes, which the caller finishes with powf.
// Four loops: one loop over the whole estimate is a dependent chain longer than the processor
// looks ahead (the pass ran about a fifth faster in three, and the log's division in a loop of
// its own took a further 4 %), and the narrowing has one of its own, where the compiler would
// otherwise pick between narrowed values with double masks packed by shuffles.
std::uint64_t complement_powers(const float* __restrict x, float* __restrict out) {
    alignas(64) double value[foraxx_block];
    for (std::size_t i = 0; i < foraxx_block; ++i) value[i] = log_quotient(x[i]);
    for (std::size_t i = 0; i < foraxx_block; ++i) value[i] = complement_exponent<fused_multiply_add>(x[i], value[i]);
    for (std::size_t i = 0; i < foraxx_block; ++i)
        value[i] = settled_complement_power<fused_multiply_add>(x[i], value[i]);
    for (std::size_t i = 0; i < foraxx_block; ++i) out[i] = static_cast<float>(value[i]);
    // About one lane in 140 is marked on typical stacks: a mask of them, four lanes to a
    // compare, leads straight to them, where testing groups of lanes one by one branched often
    // enough to cost the pass about 4 %.
    static_assert(foraxx_block <= 64 && foraxx_block % 4 == 0);
    std::uint64_t marked = 0;
    for (std::size_t i = 0; i < foraxx_block; i += 4) {
        const __m128 lanes = _mm_loadu_ps(out + i);
        marked |= std::uint64_t(_mm_movemask_ps(_mm_cmpunord_ps(lanes, lanes))) << i;
    }
    return marked;
}

// The output samples pixels[3 i + channel] = fma(P, a[i], (1 - P) b[i]), P = powf(x[i], 1 - x[i]),
// of the finite pixels among the marked lanes, whose blue (never NaN for a finite pixel) is
// already written. They are finished after the block's vector writes rather than their powers
// before it: a vector read of a power just written alone waits for that write to land, which
// cost the pass about 3 %.
void finish_marked_pixels(std::uint64_t marked, std::size_t channel, const float* x, const float* a,
                          const float* b, float* pixels) {
    for (; marked != 0; marked &= marked - 1) {
        const std::size_t i = static_cast<std::size_t>(std::countr_zero(marked));
        const float power = ::powf(x[i], 1.0f - x[i]);
        if (!std::isnan(pixels[3 * i + 2])) pixels[3 * i + channel] = std::fma(power, a[i], (1.0f - power) * b[i]);
    }
}

// A short block's samples copied and padded with zeros, so that the curves and powers always
// run over foraxx_block lanes: loops of a fixed length vectorise without remainder steps
// (one worker's pass took about 2 % less time).
const float* padded_block(const float* samples, std::size_t count, float* __restrict block) {
    std::copy(samples, samples + count, block);
    std::fill(block + count, block + foraxx_block, 0.0f);
    return block;
}

// P = clamp(h o), K = P^(1 - P), G = fma(K, h, (1 - K) o); with SII M = o^(1 - o) and
// R = fma(M, s, h (1 - M)), else R = h; B = o.
template <bool with_sii, bool normalized>
void foraxx_run(const ForaxxPass& pass, std::size_t first, std::size_t count, float* __restrict out) {
    alignas(64) float h[foraxx_block], o[foraxx_block], s[foraxx_block], p[foraxx_block], k[foraxx_block],
        m[foraxx_block];
    alignas(64) float short_blocks[3][foraxx_block];
    for (std::size_t start = 0; start < count; start += foraxx_block) {
        const std::size_t n = std::min(foraxx_block, count - start);
        const float* h_samples = pass.ha.samples + first + start;
        const float* o_samples = pass.oiii.samples + first + start;
        const float* s_samples = pass.sii.samples + first + start;
        // Hints only: an address past the stack's end is not read.
        for (std::size_t line = 0; line < foraxx_block; line += cache_line_samples) {
            __builtin_prefetch(h_samples + foraxx_prefetch_distance + line);
            __builtin_prefetch(o_samples + foraxx_prefetch_distance + line);
            if constexpr (with_sii) __builtin_prefetch(s_samples + foraxx_prefetch_distance + line);
        }
        if (n < foraxx_block) {
            h_samples = padded_block(h_samples, n, short_blocks[0]);
            o_samples = padded_block(o_samples, n, short_blocks[1]);
            if constexpr (with_sii) s_samples = padded_block(s_samples, n, short_blocks[2]);
        }
        stretch_block<normalized>(pass.ha, pass.ha_curve, h_samples, h);
        stretch_block<normalized>(pass.oiii, pass.oiii_curve, o_samples, o);
        if constexpr (with_sii) stretch_block<normalized>(pass.sii, pass.sii_curve, s_samples, s);
        for (std::size_t i = 0; i < foraxx_block; ++i) p[i] = unit_clamp(h[i] * o[i]);
        // Marks past a short block's end are padding.
        const std::uint64_t in_block = n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
        const std::uint64_t k_marked = complement_powers(p, k) & in_block;
        const std::uint64_t m_marked = with_sii ? complement_powers(o, m) & in_block : 0;
        float* __restrict pixels = out + 3 * start;
        for (std::size_t i = 0; i < n; ++i) {
            bool finite = is_finite_sample(h_samples[i]) & is_finite_sample(o_samples[i]);
            if constexpr (with_sii) finite &= is_finite_sample(s_samples[i]);
            float red = h[i];
            if constexpr (with_sii) red = std::fma(m[i], s[i], h[i] * (1.0f - m[i]));
            const float green = std::fma(k[i], h[i], (1.0f - k[i]) * o[i]);
            pixels[3 * i] = finite ? red : nan_sample;
            pixels[3 * i + 1] = finite ? green : nan_sample;
            pixels[3 * i + 2] = finite ? o[i] : nan_sample;
        }
        finish_marked_pixels(k_marked, 1, p, h, o, pixels);
        if constexpr (with_sii) finish_marked_pixels(m_marked, 0, o, s, h, pixels);
    }
}

template <bool normalized>
void foraxx_sii(const ForaxxPass& pass, std::size_t first, std::size_t count, float* out) {
    if (pass.with_sii)
        foraxx_run<true, normalized>(pass, first, count, out);
    else
        foraxx_run<false, normalized>(pass, first, count, out);
}

void foraxx_pixels(const ForaxxPass& pass, std::size_t first, std::size_t count, float* out) {
    if (pass.normalized)
        foraxx_sii<true>(pass, first, count, out);
    else
        foraxx_sii<false>(pass, first, count, out);
}

}  // namespace

const CompositionPixelBuild composition_pixel_build{build_name, native_rgb_pixels, luminance_rgb_pixels,
                                                    palette_pixels, foraxx_pixels};
