// The declination-band tiling the tiled catalog files share.
//   cone_tile_indices(n_bands, ra, dec, radius) -> [tile]   (in reading order)
#include <Python.h>

#include "core/catalog/dec_band_tiling.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

PyResult<PyObject*> cone_tile_indices(PyObject*, PyObject* args, PyObject*) {
    unsigned int n_bands;
    double ra, dec, radius;
    // PyArg_ParseTuple has already set the exception here, so it is picked up and returned as the
    // error result.
    if (!PyArg_ParseTuple(args, "Iddd", &n_bands, &ra, &dec, &radius)) return fetched_py_error();
    // A tiling needs at least one band, so zero is refused with ValueError before a layout is
    // built from it.
    if (n_bands < 1) return py_error(ErrorKind::value, "n_bands must be at least 1");
    // The layout is built anew from `n_bands` on each call, so calls with different band counts do
    // not affect each other.
    return to_python(core::catalog::cone_tile_indices(core::catalog::dec_band_tile_layout(n_bands), ra, dec, radius));
}

PyMethodDef methods[] = {
    {"cone_tile_indices", keywords_method<cone_tile_indices>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with an exception set.
int register_sky_tiling_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
