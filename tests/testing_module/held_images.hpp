#pragma once

// Images held by the test-only module across calls, so benchmarks time the engine and not
// the copy of an array into a StackImage: hold_image(array) returns a capsule that the
// entries reading images take in place of an array.

#include <Python.h>

#include <memory>
#include <optional>

#include "python/binding/image_arrays.hpp"
#include "stacking_arguments.hpp"

namespace vantu::testing {

inline constexpr const char* held_image_name = "vantu_testing.held_image";

inline PyResult<PyObject*> hold_image(PyObject*, PyObject* args, PyObject*) {
    PyObject* array;
    if (!PyArg_ParseTuple(args, "O", &array)) return fetched_py_error();
    auto image = std::make_unique<stacking::StackImage>(
        VANTU_TRY(borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(array)))));
    PyObject* capsule = PyCapsule_New(image.get(), held_image_name, [](PyObject* held) {
        delete static_cast<stacking::StackImage*>(PyCapsule_GetPointer(held, held_image_name));
    });
    if (capsule == nullptr) return fetched_py_error();
    image.release();
    return capsule;
}

// A held image as it is, or an array copied into an image of its own.
struct SourceImage {
    std::optional<stacking::StackImage> copy;
    const stacking::StackImage* held = nullptr;

    const stacking::StackImage& image() const { return copy ? *copy : *held; }
};

inline PyResult<SourceImage> source_image(PyObject* object) {
    SourceImage source;
    if (PyCapsule_IsValid(object, held_image_name)) {
        source.held = static_cast<const stacking::StackImage*>(PyCapsule_GetPointer(object, held_image_name));
        return source;
    }
    source.copy = VANTU_TRY(borrow_ndarray_image(VANTU_TRY(extract_f32_image_arg(object))));
    return source;
}

}  // namespace vantu::testing
