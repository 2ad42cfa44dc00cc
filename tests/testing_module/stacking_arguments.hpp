/*
 * Turns Python sequences into the stacking engine's value types for test entries. Maps and warps
 * are read field by field, each element being fetched as an owned reference and passed to a
 * converter, while similarities and regions are first read as a whole list of numbers whose length
 * is then checked. The first failure ends the read and returns as a pending Python error, so no
 * half-filled value reaches the caller. All of this touches Python objects, so the interpreter
 * lock must be held.
 */
#pragma once

// The stacking values the test-only groups read from Python: maps are tuples
// (schema_version, width, height, channels, tile_size, tiles_x, tiles_y, gains, offsets);
// warps (order, x_coefficients, y_coefficients, centre_x, centre_y, scale); similarities
// (scale, rotation, tx, ty); regions (x, y, width, height).

#include <Python.h>

#include <expected>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/pending_error.hpp"
#include "stacking/normalization/normalization_map.hpp"
#include "stacking/resampling/polynomial_warp.hpp"
#include "stacking/resampling/resample_to_reference_grid.hpp"
#include "stacking/resampling/similarity_transform.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::testing {

using namespace vantu::python;

// Engine refusals raise ValueError with the StackError's display text.
inline std::unexpected<PendingPythonError> refusal(const stacking::StackError& error) {
    return py_error(ErrorKind::value, error.display());
}

// PySequence_GetItem returns a new reference, so it is stolen, not borrowed. A list works as well
// as a tuple, and an index past the end raises IndexError.
inline PyResult<PyRef> item(PyObject* sequence, Py_ssize_t index) {
    PyRef value = PyRef::steal(PySequence_GetItem(sequence, index));
    if (!value) return fetched_py_error();
    return value;
}

// The element is released when this returns, so a converter's result must not point into it.
template <class Converter>
inline auto item_as(PyObject* sequence, Py_ssize_t index, Converter convert) -> decltype(convert(sequence)) {
    const PyRef value = VANTU_TRY(item(sequence, index));
    return convert(value.get());
}

// A sequence that is too short fails at the first missing position; further elements after the
// ninth are not looked at. The numbers of gains and offsets are not compared with the tile counts
// here.
inline PyResult<stacking::NormalizationMap> to_map(PyObject* object) {
    stacking::NormalizationMap map;
    map.schema_version = VANTU_TRY(item_as(object, 0, to_u32));
    map.width = VANTU_TRY(item_as(object, 1, to_u64));
    map.height = VANTU_TRY(item_as(object, 2, to_u64));
    map.channels = VANTU_TRY(item_as(object, 3, to_u64));
    map.tile_size = VANTU_TRY(item_as(object, 4, to_u64));
    map.tiles_x = VANTU_TRY(item_as(object, 5, to_u64));
    map.tiles_y = VANTU_TRY(item_as(object, 6, to_u64));
    map.gains = VANTU_TRY(item_as(object, 7, to_list(to_f32)));
    map.offsets = VANTU_TRY(item_as(object, 8, to_list(to_f32)));
    return map;
}

inline PyResult<stacking::PolynomialWarp> to_warp(PyObject* object) {
    stacking::PolynomialWarp warp;
    // Read as 32 bits, then narrowed to the low eight, so an order has to lie between 0 and 255.
    warp.order = static_cast<std::uint8_t>(VANTU_TRY(item_as(object, 0, to_u32)));
    warp.x_coefficients = VANTU_TRY(item_as(object, 1, to_list(to_f64)));
    warp.y_coefficients = VANTU_TRY(item_as(object, 2, to_list(to_f64)));
    warp.centre_x = VANTU_TRY(item_as(object, 3, to_f64));
    warp.centre_y = VANTU_TRY(item_as(object, 4, to_f64));
    warp.scale = VANTU_TRY(item_as(object, 5, to_f64));
    return warp;
}

// Requires exactly four numbers, where to_map and to_warp accept longer input.
inline PyResult<stacking::SimilarityTransform> to_similarity(PyObject* object) {
    const auto values = VANTU_TRY(to_list(to_f64)(object));
    if (values.size() != 4) return py_error(ErrorKind::value, "similarity is (scale, rotation, tx, ty)");
    return stacking::SimilarityTransform{values[0], values[1], values[2], values[3]};
}

// Elements go through to_u64, then fill x, y, width and height in that order.
inline PyResult<stacking::GridRegion> to_region(PyObject* object) {
    const auto values = VANTU_TRY(to_list(to_u64)(object));
    if (values.size() != 4) return py_error(ErrorKind::value, "region is (x, y, width, height)");
    return stacking::GridRegion{values[0], values[1], values[2], values[3]};
}

}  // namespace vantu::testing
