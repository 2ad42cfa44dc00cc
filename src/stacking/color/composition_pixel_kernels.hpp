#pragma once

// The per-pixel passes of RGB, LRGB, the static palettes and Foraxx, one run of contiguous grid pixels
// a call, built for more than one instruction set from one body. Every build gives the same
// bits: an fma is rounded once whether the processor or the C library computes it.

#include <cstddef>
#include <span>

#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/narrowband_palette.hpp"
#include "stacking/color/rgb_composition.hpp"
#include "stretch/curve_kernels.hpp"

namespace vantu::stacking {

// A channel's whole grid and its levels (unused when the pass is not normalized).
struct PixelChannel {
    const float* samples;
    float black;
    float scale;
};

inline PixelChannel pixel_channel(const ChannelNormalization& channel) {
    return {channel.samples.data(), channel.black, channel.scale};
}

struct NativeRgbPass {
    PixelChannel red, green, blue;
    bool normalized;
};

// `luminance` is unread under SuperRgb.
struct LuminanceRgbPass {
    PixelChannel luminance, red, green, blue;
    LuminanceMode mode;
    float weight;
    bool normalized;
};

// `sii` is unread without one.
struct PalettePass {
    PixelChannel ha, oiii, sii;
    bool with_sii;
    PaletteMatrix matrix;
    bool normalized;
};

// Each channel stretched by its own curve, then blended; `sii` and its curve are unread
// without one.
struct ForaxxPass {
    PixelChannel ha, oiii, sii;
    stretch::kernels::PreparedCurve ha_curve, oiii_curve, sii_curve;
    bool with_sii;
    bool normalized;
};

// Writes `count` pixels, three samples each, to `out` from grid pixels first ... first + count - 1.
template <class Pass>
using PixelKernel = void (*)(const Pass& pass, std::size_t first, std::size_t count, float* out);

struct CompositionPixelBuild {
    const char* name;
    PixelKernel<NativeRgbPass> native_rgb;
    PixelKernel<LuminanceRgbPass> luminance_rgb;
    PixelKernel<PalettePass> palette;
    PixelKernel<ForaxxPass> foraxx;
};

namespace avx512_target {
extern const CompositionPixelBuild composition_pixel_build;
}
namespace avx2_fma {
extern const CompositionPixelBuild composition_pixel_build;
}
namespace baseline {
extern const CompositionPixelBuild composition_pixel_build;
}

// Every build this processor can run, best first (for tests that compare them).
std::span<const CompositionPixelBuild> runnable_composition_pixel_builds();

// The best verified one of them, chosen on first call.
const CompositionPixelBuild& composition_pixel_build();

}  // namespace vantu::stacking
