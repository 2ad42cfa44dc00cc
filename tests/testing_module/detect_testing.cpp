// Test-only access to the star detector: detect_stars(buffer, width, height, sigma,
// max_stars, tile_size, min_area, max_area, max_elongation, ignore_border) on a C-contiguous
// buffer of float32 ("f") or uint8 ("B") samples, returning (x, y, flux, peak, area) tuples.
#include <Python.h>

#include <cstring>
#include <exception>

#include "core/detect.hpp"

namespace vantu::testing {
namespace {

// Runs the star detector over the memory of a Python buffer and returns its stars as a list of
// tuples. detect_stars parses the arguments, pins the buffer, picks the sample type from its
// format and detects with the interpreter lock released; star_tuples then builds the Python
// objects once the lock is held again. The buffer must stay pinned until detection ends, and a C++
// exception is carried out of the unlocked block as a message.
PyObject* star_tuples(const core::StarList& stars) {
    PyObject* list = PyList_New(Py_ssize_t(stars.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const core::Star& s = stars[i];
        PyObject* item = Py_BuildValue("(dddfI)", s.x, s.y, s.flux, s.peak, s.area);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        // Steals the reference to item, which is why only the list is released when a later tuple
        // fails.
        PyList_SET_ITEM(list, Py_ssize_t(i), item);
    }
    return list;
}

PyObject* detect_stars(PyObject*, PyObject* args) {
    PyObject* source;
    unsigned long long width, height, max_stars;
    unsigned int tile_size, min_area, max_area, ignore_border;
    float sigma, max_elongation;
    if (!PyArg_ParseTuple(args, "OKKfKIIIfI", &source, &width, &height, &sigma, &max_stars,
                          &tile_size, &min_area, &max_area, &max_elongation, &ignore_border))
        return nullptr;
    // Filled by position, and the order is not that of the Python arguments: sigma comes before
    // max_stars in the call but after tile_size here.
    const core::DetectOptions options{max_stars, tile_size, sigma, min_area, max_area, max_elongation, ignore_border};
    Py_buffer view;
    // Contiguity lets view.buf be read as one flat run, and PyBUF_FORMAT asks for the type string
    // tested below. Once this succeeds, every way out has to release the view.
    if (PyObject_GetBuffer(source, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return nullptr;
    const bool floats = std::strcmp(view.format, "f") == 0;
    if (!floats && std::strcmp(view.format, "B") != 0) {
        PyBuffer_Release(&view);
        PyErr_SetString(PyExc_TypeError, "buffer must hold float32 or uint8 samples");
        return nullptr;
    }
    core::StarList stars;
    // Set inside the unlocked block and raised after it, because setting a Python exception needs
    // the lock.
    const char* failure = nullptr;
    Py_BEGIN_ALLOW_THREADS
    try {
        // view.len counts bytes, so a float buffer of 100 by 100 has a length of 40000 and gives a
        // span of 10000 samples; for uint8 the two numbers are equal.
        if (floats)
            stars = core::detect_stars_checked(
                std::span(static_cast<const float*>(view.buf), std::size_t(view.len) / sizeof(float)),
                width, height, options);
        else
            stars = core::detect_stars_checked(
                std::span(static_cast<const std::uint8_t*>(view.buf), std::size_t(view.len)), width,
                height, options);
    } catch (const std::exception&) {
        // Catching here keeps the exception from jumping over the macro that takes the lock back.
        failure = "star detector failed";
    }
    // The lock is taken back first, since releasing the buffer is itself a Python API call.
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    if (failure != nullptr) {
        PyErr_SetString(PyExc_RuntimeError, failure);
        return nullptr;
    }
    return star_tuples(stars);
}

PyMethodDef methods[] = {
    {"detect_stars", detect_stars, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_detect_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
