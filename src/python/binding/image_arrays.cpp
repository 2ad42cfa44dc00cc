/*
 * Carries image samples between NumPy arrays and engine buffers. Inward, an extract step checks
 * the element type and keeps a reference to the array, a view step checks shape and layout, and a
 * copy step takes the samples so that the reference can be dropped. Outward, an owned buffer goes
 * to array_over_buffer with its shape. Arrays put height on axis 0 and width on axis 1, while the
 * functions here take width first, so the two swap at each crossing.
 */
#include "python/binding/image_arrays.hpp"

#include <algorithm>
#include <cstring>

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/numpy_arrays.hpp"

namespace vantu::python {
namespace {

// The cast is unchecked and relies on extract_f32_image_arg having verified the object. The
// pointer is borrowed and lasts as long as `image` holds its reference.
PyArrayObject* as_array(const F32ImageArray& image) { return reinterpret_cast<PyArrayObject*>(image.array.get()); }

std::vector<std::size_t> image_shape(std::size_t width, std::size_t height, std::size_t channels) {
    // One channel gets no third axis: width 640 and height 480 give (480, 640), and with three
    // channels (480, 640, 3).
    if (channels == 1) return {height, width};
    return {height, width, channels};
}

}  // namespace

PyResult<F32ImageArray> extract_f32_image_arg(PyObject* object) {
    PyRef held = VANTU_TRY(in_native_byte_order(object));
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(held.get()));
    // The checks run on `held`, which is also what the result keeps, but the refusal names the
    // object the caller passed.
    if (array == nullptr || !has_element_type(array, ElementType::f32))
        return std::unexpected(type_refusal(object, "numpy.ndarray[float32]"));
    return F32ImageArray{std::move(held)};
}

PyResult<BoolArray> extract_bool_array_arg(PyObject* object) {
    // No byte-order step is needed, as NumPy's bool elements are one byte each.
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(object));
    if (array == nullptr || !has_element_type(array, ElementType::boolean))
        return std::unexpected(type_refusal(object, "numpy.ndarray[bool]"));
    return BoolArray{PyRef::borrow(object)};
}

PyResult<ImageArrayView> view_f32_image_array(const F32ImageArray& image) {
    PyArrayObject* array = as_array(image);
    const std::span<const npy_intp> shape = array_shape(array);
    const bool one_channel = shape.size() == 2;
    // The number of axes is tested before shape[2] is read. A shape of (height, width, 1) is
    // refused, since one channel is accepted only with two axes.
    const bool three_channels = shape.size() == 3 && shape[2] == 3;
    if (!one_channel && !three_channels)
        return py_error(ErrorKind::value, "image arrays must have shape (height, width) or (height, width, 3)");
    // The view below is a plain run of `count` floats from the first sample; a transposed or
    // stepped array would be read in the wrong order.
    if (!is_c_contiguous(array)) return py_error(ErrorKind::value, "image arrays must be C-contiguous");
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    return ImageArrayView{std::span<const float>(array_data<float>(array), count), static_cast<std::size_t>(shape[1]),
                          static_cast<std::size_t>(shape[0]), one_channel ? 1u : 3u};
}

PyResult<stacking::StackImage> borrow_ndarray_image(F32ImageArray image) {
    const ImageArrayView view = VANTU_TRY(view_f32_image_array(image));
    base::Buffer<float> samples = base::copied_buffer(view.samples);
    // The copy must come before this line, because view.samples points into the array. Dropping
    // the reference now lets the array be freed before the stack image is built; only the view's
    // plain numbers may be used from here on.
    image.array = PyRef();
    auto built = stacking::new_stack_image(view.width, view.height, view.channels, std::move(samples));
    if (!built) return py_error(ErrorKind::value, built.error().display());
    return std::move(*built);
}

PyResult<ImageArrayView> view_copyable_image(const F32ImageArray& image) {
    const ImageArrayView view = VANTU_TRY(view_f32_image_array(image));
    // The engine's own shape check runs on the view, so copy_ndarray_image learns of a refusal
    // before it allocates and copies anything.
    const auto shape = stacking::check_stack_image_shape(view.width, view.height, view.channels, view.samples.size());
    if (!shape) return py_error(ErrorKind::value, shape.error().display());
    return view;
}

PyResult<ImageArrayCopy> copy_ndarray_image(F32ImageArray image) {
    const ImageArrayView view = VANTU_TRY(view_copyable_image(image));
    base::Buffer<float> samples = base::copied_buffer(view.samples);
    image.array = PyRef();
    return ImageArrayCopy{std::move(samples), view.width, view.height, view.channels};
}

PyResult<U16ImageCopy> copy_u16_image_arg(PyObject* object) {
    const PyRef held = VANTU_TRY(in_native_byte_order(object));
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(held.get()));
    // The layout is not restricted here, unlike for float images: the loop below follows the
    // strides, so sliced and transposed arrays are accepted.
    if (array == nullptr || PyArray_NDIM(array) != 2 || !has_element_type(array, ElementType::u16))
        return std::unexpected(type_refusal(object, "numpy.ndarray[uint16, 2 dimensions]"));
    const std::span<const npy_intp> shape = array_shape(array);
    U16ImageCopy copy{{}, static_cast<std::size_t>(shape[1]), static_cast<std::size_t>(shape[0])};
    copy.samples = base::allocated_buffer<std::uint16_t>(copy.width * copy.height);
    // A width or height of 0 leaves nothing to copy; the dimensions are still returned.
    if (copy.samples.empty()) return copy;
    const char* base = PyArray_BYTES(array);
    // Strides count bytes and may be negative, as in a reversed view, so the offsets are computed
    // in signed npy_intp. With every second column taken, column_stride is 4 and sample 3 lies 12
    // bytes into the row.
    const npy_intp row_stride = PyArray_STRIDE(array, 0), column_stride = PyArray_STRIDE(array, 1);
    constexpr auto sample_size = static_cast<npy_intp>(sizeof(std::uint16_t));
    // Rows on the pool: the workers only read the array's memory, which the lock we hold keeps alive.
    platform::parallel_for(copy.height, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const char* row = base + static_cast<npy_intp>(y) * row_stride;
            std::uint16_t* out = copy.samples.data() + y * copy.width;
            // Adjacent samples let a whole row be copied at once. The rows themselves may still
            // lie apart, as each start is computed from row_stride.
            if (column_stride == sample_size) {
                std::memcpy(out, row, copy.width * sizeof(std::uint16_t));
                continue;
            }
            // Samples may be unaligned in a strided view of raw bytes.
            for (std::size_t x = 0; x < copy.width; ++x)
                std::memcpy(out + x, row + static_cast<npy_intp>(x) * column_stride, sizeof(std::uint16_t));
        }
    });
    return copy;
}

PyResult<PyObject*> image_to_ndarray(std::size_t width, std::size_t height, std::size_t channels,
                                     std::vector<float> samples) {
    return array_over_buffer(std::move(samples), image_shape(width, height, channels));
}

PyResult<PyObject*> image_to_ndarray(std::size_t width, std::size_t height, std::size_t channels,
                                     base::Buffer<float> samples) {
    return array_over_buffer(std::move(samples), image_shape(width, height, channels));
}

PyResult<PyObject*> image_copy_to_ndarray(const stacking::StackImage& image) {
    const auto samples = image.samples();
    // The image keeps its samples, so the array receives a copy that later use of either cannot
    // affect in the other.
    return image_to_ndarray(image.width(), image.height(), image.channels(), base::copied_buffer(samples));
}

PyResult<PyObject*> counts_to_ndarray(std::span<const std::uint32_t> counts, std::size_t width, std::size_t height,
                                      std::size_t channels) {
    // The span is only borrowed from the caller, so the counts are copied into a vector that can
    // be moved along with the array.
    return array_over_buffer(std::vector<std::uint32_t>(counts.begin(), counts.end()),
                             image_shape(width, height, channels));
}

}  // namespace vantu::python
