// The tone map written once for every target: included into the target's namespace after
// its vectors of `vector_lanes` floats and 32-bit integers (Floats, Ints) and its helpers:
// load_pixels (three vectors of pixels from memory of any alignment, laid out as the target
// chooses), positive (each lane, or 0 where it is not above 0), split_channels (the red,
// green and blue of the pixels so loaded, one vector each, in memory order), spread_scales
// (a scale per pixel put under each of its channels, laid out as loaded), store_bytes (the
// 0..255 lanes so laid out as bytes in memory order) and any_lane_set.

#include "parallax/light/fading_exponential_body.inl"

namespace {

float positive(float value) { return value > 0.0f ? value : 0.0f; }

// One pixel through the library's exponential.
void pixel_bytes(const float* p, std::uint8_t* bytes) {
    const float r = positive(p[0]), g = positive(p[1]), b = positive(p[2]);
    const float rg = r < g ? g : r;
    const float m = rg < b ? b : rg;
    const float s = m > 0.0f ? (1.0f - std::exp(-m)) / m : 0.0f;
    for (std::size_t c = 0; c < 3; ++c) {
        const float value = positive(p[c]) * s * 255.0f + 0.5f;
        const float low = 0.0f < value ? value : 0.0f;
        bytes[c] = static_cast<std::uint8_t>(low < 255.0f ? low : 255.0f);
    }
}

// The channels' bytes (as 32-bit lanes) of pixels with scales `s`, laid out as loaded into
// `v`. Left unclamped: where m is taken, a channel is at most m and 1 - e^-m below 1, so each
// value lies in (0, 256) and truncates to a byte as the clamped one does.
void channel_bytes(const Floats (&v)[3], Floats s, Ints (&out)[3]) {
    Floats spread[3];
    spread_scales(s, spread);
    for (std::size_t k = 0; k < 3; ++k) out[k] = __builtin_convertvector(v[k] * spread[k] * 255.0f + 0.5f, Ints);
}

// The scale of a pixel whose largest positive channel is m, from e = e^-m.
Floats light_scale(Floats m, Floats e) { return m > 0.0f ? (1.0f - e) / m : Floats{}; }

}  // namespace

// Each pixel's channels are scaled by (1 - e^-m) / m, m the largest positive channel (0 bytes
// when none is). Every step from e to a byte rounds monotonically, so a pixel's bytes from
// std::exp lie between those of the two ends of any range that holds it: where the ends of
// the fading exponential's range agree they are the library's bytes; only the rare vectors
// where they do not, or with m past the range, go through the library. A block is worked
// through in passes (each pixel's m, its exponential, its scales, then its bytes) whose
// steps do not wait on one another, so that the processor, whose window of instructions
// holds little more than one vector's whole chain, overlaps the chains of many vectors. The
// scales of each vector are worked out beside the bytes of the one before, so that their
// divides run while the bytes keep the multipliers busy; the positive channels loaded for m
// are kept for the bytes.
void tone_map_pixels(const LightPixel* light, std::size_t count, std::uint8_t* bytes) {
    constexpr std::size_t block_vectors = 32;
    Floats low_scale[block_vectors], high_scale[block_vectors];
    Ints past_range[block_vectors];
    Floats loaded[block_vectors][3];
    Floats largest[block_vectors];
    Ints fading[block_vectors];
    const auto* channels = reinterpret_cast<const float*>(light);
    const auto positive_channels = [&](std::size_t pixel, Floats (&v)[3]) {
        load_pixels(channels + 3 * pixel, v);
        for (Floats& lanes : v) lanes = positive(lanes);
    };
    const std::size_t whole = count / vector_lanes * vector_lanes;
    for (std::size_t start = 0; start < whole; start += block_vectors * vector_lanes) {
        const std::size_t left = (whole - start) / vector_lanes;
        const std::size_t vectors = left < block_vectors ? left : block_vectors;
        for (std::size_t j = 0; j < vectors; ++j) {
            Floats (&v)[3] = loaded[j];
            Floats split[3];
            positive_channels(start + j * vector_lanes, v);
            split_channels(v, split);
            const Floats rg = split[0] < split[1] ? split[1] : split[0];
            largest[j] = rg < split[2] ? split[2] : rg;
        }
        for (std::size_t j = 0; j < vectors; ++j) fading[j] = (Ints)fading_exponential(largest[j]);
        for (std::size_t j = 0; j <= vectors; ++j) {
            if (j < vectors) {
                const Floats m = largest[j];
                low_scale[j] = light_scale(m, (Floats)(fading[j] + fading_ulps));
                high_scale[j] = light_scale(m, (Floats)(fading[j] - fading_ulps));
                past_range[j] = m > fading_largest_m;
            }
            if (j == 0) continue;
            const std::size_t prior = j - 1;
            const std::size_t first = start + prior * vector_lanes;
            const Floats (&v)[3] = loaded[prior];
            Ints low[3], high[3];
            channel_bytes(v, low_scale[prior], low);
            channel_bytes(v, high_scale[prior], high);
            const Ints open = (low[0] ^ high[0]) | (low[1] ^ high[1]) | (low[2] ^ high[2]) | past_range[prior];
            std::uint8_t* out = bytes + 3 * first;
            if (!any_lane_set(open)) {
                store_bytes(low, out);
            } else {
                for (std::size_t k = 0; k < vector_lanes; ++k) pixel_bytes(channels + 3 * (first + k), out + 3 * k);
            }
        }
    }
    for (std::size_t i = whole; i < count; ++i) pixel_bytes(channels + 3 * i, bytes + 3 * i);
}
