// The stretch's own single-precision asinh, which the NumPy statement of the asinh curve uses.
//   stretch_asinh(samples) -> flat float32 array   (samples: a C-contiguous float32 array)
#include <Python.h>

#include <array>
#include <vector>

#include "base/result.hpp"
#include "python/entry_guard.hpp"
#include "python/numpy_arrays.hpp"
#include "stretch/asinh_kernels.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

PyResult<PyObject*> stretch_asinh(PyObject*, PyObject* args, PyObject*) {
    PyObject* object;
    if (!PyArg_ParseTuple(args, "O", &object)) return fetched_py_error();
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(object));
    if (array == nullptr || !has_element_type(array, ElementType::f32) || !is_c_contiguous(array))
        return py_error(ErrorKind::type, "samples must be a C-contiguous float32 array");
    std::vector<float> values(static_cast<std::size_t>(PyArray_SIZE(array)));
    stretch::asinh_kernels().asinh_samples(array_data<float>(array), values.data(), values.size());
    const std::array<std::size_t, 1> shape{values.size()};
    return array_over_buffer(std::move(values), shape);
}

PyMethodDef methods[] = {
    {"stretch_asinh", keywords_method<stretch_asinh>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_stretch_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
