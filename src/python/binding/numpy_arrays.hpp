#pragma once

// Small helpers over NumPy arrays for entries that check their own array arguments, and the
// result arrays that take over an engine buffer without copying it.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/buffer.hpp"
#include "python/binding/numpy_api.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

enum class ElementType { boolean, u8, u16, i32, u32, f32, f64 };

// The array behind `object` when it is an ndarray or an instance of a subclass; null otherwise.
PyResult<PyArrayObject*> ndarray_or_null(PyObject* object);

// `object` itself, or, for an ndarray whose elements are stored in the other byte order (as
// FITS readers return them), a copy in native order, which is how NumPy's own functions read
// such arrays. The copy is C-ordered when the array is C-contiguous and Fortran-ordered
// otherwise, so a layout check judges it as it judges the array.
PyResult<PyRef> in_native_byte_order(PyObject* object);

// The element type in native byte order (NumPy's judgement of equivalent types).
bool has_element_type(PyArrayObject* array, ElementType type);

inline bool is_c_contiguous(PyArrayObject* array) { return PyArray_IS_C_CONTIGUOUS(array); }

inline std::span<const npy_intp> array_shape(PyArrayObject* array) {
    return {PyArray_SHAPE(array), static_cast<std::size_t>(PyArray_NDIM(array))};
}

// The first element; meaningful only after the element type has been checked.
template <class Element>
const Element* array_data(PyArrayObject* array) {
    return static_cast<const Element*>(PyArray_DATA(array));
}

// A C-ordered, writable array of `shape` over `buffer`, which must hold exactly the product of
// the shape. The array's base object owns the buffer and frees it when NumPy lets it go, so the
// array outlives whatever produced it. A mismatch is a RuntimeError; the buffer is then freed.
// An owner or array the interpreter cannot create is an internal failure.
template <class Element>
PyResult<PyObject*> array_over_buffer(std::vector<Element> buffer, std::span<const std::size_t> shape);

extern template PyResult<PyObject*> array_over_buffer(std::vector<std::uint8_t>, std::span<const std::size_t>);
extern template PyResult<PyObject*> array_over_buffer(std::vector<std::int32_t>, std::span<const std::size_t>);
extern template PyResult<PyObject*> array_over_buffer(std::vector<std::uint32_t>, std::span<const std::size_t>);
extern template PyResult<PyObject*> array_over_buffer(std::vector<float>, std::span<const std::size_t>);
extern template PyResult<PyObject*> array_over_buffer(std::vector<double>, std::span<const std::size_t>);

// The same over a buffer whose memory nothing zeroed first.
template <class Element>
PyResult<PyObject*> array_over_buffer(base::Buffer<Element> buffer, std::span<const std::size_t> shape);

extern template PyResult<PyObject*> array_over_buffer(base::Buffer<std::uint8_t>, std::span<const std::size_t>);
extern template PyResult<PyObject*> array_over_buffer(base::Buffer<std::uint32_t>, std::span<const std::size_t>);
extern template PyResult<PyObject*> array_over_buffer(base::Buffer<float>, std::span<const std::size_t>);

// Buffers handed to result arrays and not yet freed (for tests of their release).
std::size_t live_array_buffers();

}  // namespace vantu::python
