// deconvolution_taps(psf_fwhm): the engine's normalized PSF taps as a list of floats.
// force_deconvolution_kernels(name): "avx2" or "baseline" forces that row-kernel build, None
// restores the processor's choice; an unavailable build raises RuntimeError.
#include <Python.h>

#include <string_view>

#include "deconvolution/gaussian_psf.hpp"
#include "deconvolution/row_kernels.hpp"

namespace vantu::testing {
namespace {

// Hands tests the PSF taps the engine builds and a switch over which row-kernel build it runs.
// Both functions follow the C API contract of returning nullptr with an exception set on failure,
// and being noexcept they report errors no other way. The forced build is engine state that
// outlasts the call, so a test that forces one passes None afterwards.
PyObject* deconvolution_taps(PyObject*, PyObject* argument) noexcept {
    const double fwhm = PyFloat_AsDouble(argument);
    // -1.0 is also a legal argument value, so only the pending exception tells a failed conversion
    // from a real -1.0.
    if (fwhm == -1.0 && PyErr_Occurred()) return nullptr;
    const deconvolution::GaussianKernel kernel = deconvolution::build_gaussian_kernel(static_cast<float>(fwhm));
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(kernel.taps.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t k = 0; k < kernel.taps.size(); ++k) {
        PyObject* tap = PyFloat_FromDouble(kernel.taps[k]);
        if (tap == nullptr) {
            // Dropping the list also frees the taps stored so far; slots not yet filled are null,
            // which list deallocation accepts.
            Py_DECREF(list);
            return nullptr;
        }
        // The macro takes over the reference to tap, so tap is not released here.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), tap);
    }
    return list;
}

PyObject* force_deconvolution_kernels(PyObject*, PyObject* argument) noexcept {
    if (argument == Py_None) {
        deconvolution::force_row_kernels_for_tests(nullptr);
        Py_RETURN_NONE;
    }
    const char* name = PyUnicode_AsUTF8(argument);
    if (name == nullptr) return nullptr;
    const std::string_view word(name);
    // An unknown word and a build this processor lacks both end as null and share one
    // RuntimeError. The null test has to come before the force call, because null passed there
    // means lifting the force.
    const deconvolution::RowKernels* kernels =
        word == "avx2"       ? deconvolution::row_kernels_for(platform::CpuTarget::avx2)
        : word == "baseline" ? deconvolution::row_kernels_for(platform::CpuTarget::baseline)
                             : nullptr;
    if (kernels == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "that kernel build is not available here");
        return nullptr;
    }
    deconvolution::force_row_kernels_for_tests(kernels);
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"deconvolution_taps", deconvolution_taps, METH_O, nullptr},
    {"force_deconvolution_kernels", force_deconvolution_kernels, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_deconvolution_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
