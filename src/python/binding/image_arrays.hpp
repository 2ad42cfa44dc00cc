#pragma once

// Images across the boundary: float32 argument arrays checked and read in place or copied into
// a StackImage, engine sample buffers handed to NumPy without a copy, count maps copied.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/buffer.hpp"
#include "python/binding/pending_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::python {

// A float32 ndarray argument (or an instance of a subclass) with the reference that keeps it
// alive while the entry reads it.
struct F32ImageArray {
    PyRef array;
};

// The converter of float32 image arguments: anything else is the type refusal (which
// BoundArguments names with the argument). Any number of dimensions passes here.
PyResult<F32ImageArray> extract_f32_image_arg(PyObject* object);

// A bool ndarray argument (or an instance of a subclass), held for the call; any number of
// dimensions passes here.
struct BoolArray {
    PyRef array;
};
PyResult<BoolArray> extract_bool_array_arg(PyObject* object);

// The samples of an image argument in the array's own memory, valid while the argument is held.
struct ImageArrayView {
    std::span<const float> samples;  // every dimension's product
    std::size_t width;
    std::size_t height;
    std::size_t channels;  // 1 or 3
};

// Shape (height, width) or (height, width, 3), C-contiguous; zero-sized dimensions pass.
PyResult<ImageArrayView> view_f32_image_array(const F32ImageArray& image);

// Copies the argument's samples once into a new StackImage and gives the argument up.
PyResult<stacking::StackImage> borrow_ndarray_image(F32ImageArray image);

// The same copy, checked on the same rules, into memory nothing zeroes first: for engines
// that only read the image.
struct ImageArrayCopy {
    base::Buffer<float> samples;
    std::size_t width;
    std::size_t height;
    std::size_t channels;
};
PyResult<ImageArrayCopy> copy_ndarray_image(F32ImageArray image);

// The checks of copy_ndarray_image alone, for a caller that copies the samples itself.
PyResult<ImageArrayView> view_copyable_image(const F32ImageArray& image);

// A 2-D uint16 array argument copied in logical row-major order, whatever its strides
// (negative ones included), so the array is read only while the interpreter lock is held.
struct U16ImageCopy {
    base::Buffer<std::uint16_t> samples;
    std::size_t width;
    std::size_t height;
};

// The converter: any other object, dimension count or element type is the type refusal.
PyResult<U16ImageCopy> copy_u16_image_arg(PyObject* object);

// A (height, width) array for one channel, (height, width, channels) otherwise, over the
// samples themselves.
PyResult<PyObject*> image_to_ndarray(std::size_t width, std::size_t height, std::size_t channels,
                                     std::vector<float> samples);
PyResult<PyObject*> image_to_ndarray(std::size_t width, std::size_t height, std::size_t channels,
                                     base::Buffer<float> samples);

// image_to_ndarray over a copy of the image's samples.
PyResult<PyObject*> image_copy_to_ndarray(const stacking::StackImage& image);

// A uint32 copy of a count map, shaped as image_to_ndarray shapes images.
PyResult<PyObject*> counts_to_ndarray(std::span<const std::uint32_t> counts, std::size_t width, std::size_t height,
                                      std::size_t channels);

}  // namespace vantu::python
