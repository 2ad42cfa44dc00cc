#pragma once

// The tone map's pixel loop, one build per processor target, chosen once. Every build gives
// the bytes that std::exp gives, so frames are identical on every processor.

#include <cstddef>
#include <cstdint>

#include "parallax/light/light_image.hpp"
#include "platform/processor/cpu_features.hpp"

namespace vantu::parallax {

// Writes three bytes for each of `count` pixels; each pixel's bytes depend on it alone.
using ToneMapKernel = void (*)(const LightPixel* light, std::size_t count, std::uint8_t* bytes);

ToneMapKernel tone_map_kernel();

// The build for `target`, or null when there is none or the processor cannot run it.
ToneMapKernel tone_map_kernel_for(platform::CpuTarget target);

namespace baseline_target {
void tone_map_pixels(const LightPixel* light, std::size_t count, std::uint8_t* bytes);
}  // namespace baseline_target
namespace avx512_target {
void tone_map_pixels(const LightPixel* light, std::size_t count, std::uint8_t* bytes);
}  // namespace avx512_target
namespace avx2_target {
void tone_map_pixels(const LightPixel* light, std::size_t count, std::uint8_t* bytes);
}  // namespace avx2_target

}  // namespace vantu::parallax
