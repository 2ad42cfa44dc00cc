/*
 * Gives the bilinear read from the included body one ordinary definition that callers can link
 * against.
 */
#include "parallax/light/light_sampling.hpp"

namespace vantu::parallax {
namespace {
#include "parallax/light/light_sampling_body.inl"
}  // namespace

LightPixel sample_light_bilinear(const LightPixel* pixels, std::size_t width, std::size_t height, float x, float y) {
    return bilinear_light(pixels, width, height, x, y);
}

}  // namespace vantu::parallax
