/*
 * Turns a Python argument into an image source, which is either a path or an RGB float image
 * copied out of a numpy array. A path is tried first, and an exact type error from that attempt
 * moves on to the array reading. Float samples are taken as they are, and 8-bit samples are scaled
 * to 0 to 1. A separate check refuses an image that holds samples but no finite one.
 */
#include "python/parallax/parallax_image_argument.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/checked.hpp"
#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/numpy_arrays.hpp"

namespace vantu::python {
namespace {

// Reads the elements in logical order whatever the strides, converting each with `convert`.
template <class Element, class Convert>
void copy_logical(PyArrayObject* array, std::size_t height, std::size_t width, float* out, Convert convert) {
    const char* base = static_cast<const char*>(PyArray_DATA(array));
    const npy_intp* strides = PyArray_STRIDES(array);
    for (std::size_t y = 0; y < height; ++y) {
        // Strides count bytes and can be negative, as in a flipped view, so the index is made
        // signed before multiplying.
        const char* row = base + static_cast<npy_intp>(y) * strides[0];
        for (std::size_t x = 0; x < width; ++x) {
            const char* pixel = row + static_cast<npy_intp>(x) * strides[1];
            for (std::size_t c = 0; c < 3; ++c) {
                Element element;
                // Copied bytewise because a strided view may place an element at an address not
                // aligned for its type.
                std::memcpy(&element, pixel + static_cast<npy_intp>(c) * strides[2], sizeof(Element));
                *out++ = convert(element);
            }
        }
    }
}

PyResult<image_io::ImageSource> image_from_array(PyArrayObject* array, bool is_float, const char* name) {
    const std::string shape_text = std::string(name) + " must have shape (height, width, 3)";
    const auto shape = array_shape(array);
    if (shape.size() != 3 || shape[2] != 3) return py_error(ErrorKind::value, shape_text);
    // Both sides are narrowed to 32 bits further down, so a larger one is refused here instead of
    // being cut short.
    constexpr auto side_limit = static_cast<npy_intp>(std::numeric_limits<std::uint32_t>::max());
    if (shape[0] > side_limit || shape[1] > side_limit) return py_error(ErrorKind::value, shape_text);
    const auto height = static_cast<std::size_t>(shape[0]);
    const auto width = static_cast<std::size_t>(shape[1]);
    // Guards the sample count against overflow before it sizes the buffer. An image 4 wide and 2
    // high needs 24 samples.
    const auto count = base::checked_mul(width, height, 3);
    if (!count) return py_error(ErrorKind::value, shape_text);
    auto samples = base::Buffer<float>::allocate(*count);
    if (!samples) throw std::bad_alloc();
    // A C-contiguous float array already has the row, column, channel order of the target, so one
    // block copy replaces the element loop.
    if (is_float && is_c_contiguous(array))
        std::memcpy(samples->data(), PyArray_DATA(array), *count * sizeof(float));
    else if (is_float)
        copy_logical<float>(array, height, width, samples->data(), [](float v) { return v; });
    else
        copy_logical<std::uint8_t>(array, height, width, samples->data(),
                                   [](std::uint8_t v) { return static_cast<float>(v) / 255.0f; });
    image_io::RgbFloatImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.samples = std::move(*samples);
    return image;
}

}  // namespace

PyResult<image_io::ImageSource> parse_image_argument(PyObject* value, const char* name) {
    if (!PyBytes_Check(value)) {
        auto path = to_path(value);
        if (path) return *std::move(path);
        // A path text that names no file (a NUL byte, say) is refused as a path; objects that
        // are no path may be arrays.
        if (!path.error().is_exact_type_error())
            return std::unexpected(wrap_argument_error(name, std::move(path).error()));
    }
    // The samples are later read as raw memory, which needs native byte order. This reference must
    // live until the copy is done, since the array pointer below refers to the object it holds.
    const PyRef held = VANTU_TRY(in_native_byte_order(value));
    if (PyArrayObject* array = VANTU_TRY(ndarray_or_null(held.get()))) {
        if (has_element_type(array, ElementType::f32)) return image_from_array(array, true, name);
        if (has_element_type(array, ElementType::u8)) return image_from_array(array, false, name);
    }
    // Reached by arrays of other element types too, float64 for example, as no conversion is
    // attempted for them.
    return py_error(ErrorKind::value, std::string(name) + " must be a path or a numpy array of float32 or uint8");
}

PyResult<void> refuse_without_finite_sample(const image_io::ImageSource& source, const char* name) {
    const auto* image = std::get_if<image_io::RgbFloatImage>(&source);
    // A path passes unexamined, because its samples have not been read yet.
    if (image == nullptr) return {};
    const float* samples = image->samples.data();
    const std::size_t count = image->samples.size();
    // One finite sample is enough, so NaN, NaN, 0.5 passes. An image with no samples also passes
    // and is left to other checks.
    if (count == 0 || std::any_of(samples, samples + count, [](float v) { return std::isfinite(v); })) return {};
    return py_error(ErrorKind::value, std::string(name) + " has no finite sample");
}

}  // namespace vantu::python
