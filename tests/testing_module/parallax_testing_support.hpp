/*
 * Copies pixel data between numpy float32 arrays and the parallax image types, so that test entry
 * points can call the native code directly. An incoming array is parsed once as an RgbFloatImage,
 * and light_image builds on that result; light_array sends pixels back through pixels_array. Both
 * directions copy raw bytes, which relies on a LightPixel being exactly three packed floats.
 * Failures travel as PyResult until entry passes the outcome to guard_object.
 */
#pragma once

// For the parallax groups of the test module: light images and display images to and from
// float32 arrays of shape (h, w, 3), dust maps from lists of rows, stage timing and the entry wrappers.

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "image_io/rgb_float_image.hpp"
#include "parallax/light/light_image.hpp"
#include "parallax/options/parallax_options.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/parallax/parallax_image_argument.hpp"
#include "testing_support.hpp"

namespace vantu::testing {

using parallax::LightImage;
using parallax::LightPixel;
using python::PyResult;

inline PyResult<image_io::RgbFloatImage> rgb_image(PyObject* array) {
    auto source = VANTU_TRY(python::parse_image_argument(array, "image"));
    // The parser yields a variant, and only its array alternative is accepted here; anything else
    // becomes a TypeError.
    if (!std::holds_alternative<image_io::RgbFloatImage>(source))
        return python::py_error(python::ErrorKind::type, "expected an array");
    return std::get<image_io::RgbFloatImage>(std::move(source));
}

inline PyResult<LightImage> light_image(PyObject* array) {
    const image_io::RgbFloatImage image = VANTU_TRY(rgb_image(array));
    LightImage light;
    light.width = image.width;
    light.height = image.height;
    light.pixels.resize(light.width * light.height);
    // The byte count comes from the source samples, so these must number 3 * width * height to fit
    // the pixels resized above.
    std::memcpy(light.pixels.data(), image.samples.data(), image.samples.size() * sizeof(float));
    return light;
}

inline PyResult<PyObject*> pixels_array(std::span<const LightPixel> pixels, std::size_t width, std::size_t height) {
    std::vector<float> samples(3 * pixels.size());
    std::memcpy(samples.data(), pixels.data(), samples.size() * sizeof(float));
    // Numpy shapes put rows first, so height precedes width: 4 wide and 2 high gives (2, 4, 3), or
    // 24 floats.
    const std::size_t shape[] = {height, width, 3};
    return python::array_over_buffer(std::move(samples), shape);
}

inline PyResult<PyObject*> light_array(const LightImage& light) { return pixels_array(light.pixels, light.width, light.height); }

// A (height, width) list of rows of opacities.
inline PyResult<parallax::DustMap> dust_map_rows(PyObject* rows) {
    parallax::DustMap map;
    for (const auto& row : VANTU_TRY(python::to_list(python::to_list(python::to_f32))(rows))) {
        map.width = row.size();
        map.values.insert(map.values.end(), row.begin(), row.end());
        ++map.height;
    }
    return map;
}

template <auto Impl>
PyObject* entry(PyObject* self, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(self, args); });
}

}  // namespace vantu::testing
