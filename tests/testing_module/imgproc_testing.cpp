// Image-operation engine parts that no public entry reaches: a chosen float-blur route, the
// Gaussian kernel, 8-connected components and the a trous passes of the star detector.
// Images go in as buffers with their shape.
//   imgproc_blur_route() -> "fused" | "plain"
//   imgproc_gaussian_blur_f32(buffer, width, height, ksize, sigma, border, route) -> (height, width) array
//   imgproc_gaussian_kernel(n, sigma) -> [float]
//   imgproc_connected_components(buffer, width, height)
//       -> [(pixels, min_x, max_x, min_y, max_y, centroid_x, centroid_y, elongation)]
//   imgproc_atrous_horizontal_row(row, step) -> array
//   imgproc_atrous_vertical_row(plane, width, height, step, y) -> array
//   imgproc_subtract_planes_clamped(image, plane) -> array
#include <Python.h>

#include <array>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "imgproc/atrous_passes.hpp"
#include "imgproc/connected_components.hpp"
#include "imgproc/gaussian_blur.hpp"
#include "imgproc/gaussian_kernel.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;

// Holds one "y*" buffer for the length of an entry. The zeroed view has a null obj, so nothing is
// released when parsing stops before filling it.
struct Buffer {
    Py_buffer view{};
    ~Buffer() {
        if (view.obj != nullptr) PyBuffer_Release(&view);
    }
    template <class T>
    std::span<const T> samples() const {
        // The span borrows the buffer's memory and ends with this object. The division rounds
        // down: 12 bytes give three floats, and 10 bytes give two with the last 2 bytes left out.
        return {static_cast<const T*>(view.buf), static_cast<std::size_t>(view.len) / sizeof(T)};
    }
};

template <class T>
PyResult<PyObject*> flat_array(std::vector<T> samples) {
    // The length is read before the vector is moved into the array; after the move it could no
    // longer be relied on.
    const std::array<std::size_t, 1> shape = {samples.size()};
    return python::array_over_buffer(std::move(samples), shape);
}

// Turns an implementation that returns PyResult into the plain noexcept function a method table
// needs. Because Impl is a template argument, each implementation gets a function of its own and
// no state has to be passed along. Capturing by reference is enough, since the lambda runs before
// entry returns.
template <auto Impl>
PyObject* entry(PyObject* self, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(self, args); });
}

// Reports the route the engine has selected by itself, which lets a test know which of the two
// routes an ordinary blur takes. METH_NOARGS supplies no arguments to parse.
PyResult<PyObject*> blur_route(PyObject*, PyObject*) {
    return python::to_python(std::string_view(imgproc::blur_route_name(imgproc::selected_blur_route())));
}

PyResult<PyObject*> gaussian_blur_f32(PyObject*, PyObject* args) {
    Buffer image;
    Py_ssize_t width, height;
    unsigned long long ksize;
    double sigma;
    const char *border_word, *route_word;
    if (!PyArg_ParseTuple(args, "y*nnKdss", &image.view, &width, &height, &ksize, &sigma, &border_word, &route_word))
        return python::fetched_py_error();
    // The border word is checked before any blurring, and an unknown one raises ValueError. The
    // route word is treated differently: anything except "fused" means the plain route.
    const auto border = imgproc::border_mode_from_word(border_word);
    if (!border) return python::py_error(python::ErrorKind::value, "unknown border");
    const imgproc::BlurRoute route =
        std::string(route_word) == "fused" ? imgproc::BlurRoute::fused : imgproc::BlurRoute::plain;
    // Naming the route bypasses the engine's own selection, so both routes can be compared on one
    // machine. The engine's refusal comes back as an error value and is raised as ValueError.
    auto blurred =
        imgproc::gaussian_blur_f32_on_route(route, image.samples<float>(), width, height, ksize, sigma, *border);
    if (!blurred) return python::py_error(python::ErrorKind::value, blurred.error().message);
    // Width comes first in the arguments but last in the array shape, because rows are stored one
    // after another: width 4 and height 3 give an array of shape (3, 4).
    const std::array<std::size_t, 2> shape = {static_cast<std::size_t>(height), static_cast<std::size_t>(width)};
    return python::array_over_buffer(std::move(*blurred), shape);
}

PyResult<PyObject*> gaussian_kernel(PyObject*, PyObject* args) {
    Py_ssize_t n;
    double sigma;
    if (!PyArg_ParseTuple(args, "nd", &n, &sigma)) return python::fetched_py_error();
    return python::to_python(imgproc::gaussian_kernel(n, sigma));
}

PyResult<PyObject*> connected_components(PyObject*, PyObject* args) {
    Buffer mask;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "y*nn", &mask.view, &width, &height)) return python::fetched_py_error();
    std::vector<std::tuple<std::vector<std::uint64_t>, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                           float, float, float>>
        rows;
    // The component list lives until the loop ends, so the pixel vectors can be moved out of it
    // instead of copied. The order of the fields here is the order of the Python tuple, and the
    // tuple type above must match it.
    for (auto& c : imgproc::connected_components_8(mask.samples<std::uint8_t>(), width, height))
        rows.emplace_back(std::move(c.pixels), c.min_x, c.max_x, c.min_y, c.max_y, c.centroid_x, c.centroid_y,
                          c.elongation);
    return python::to_python(rows);
}

PyResult<PyObject*> atrous_horizontal_row(PyObject*, PyObject* args) {
    Buffer row;
    Py_ssize_t step;
    if (!PyArg_ParseTuple(args, "y*n", &row.view, &step)) return python::fetched_py_error();
    const auto samples = row.samples<float>();
    // The pass writes to a separate buffer, so the caller's row stays as it was.
    std::vector<float> out(samples.size());
    imgproc::atrous_horizontal_row(step, samples.size(), samples.data(), out.data());
    return flat_array(std::move(out));
}

PyResult<PyObject*> atrous_vertical_row(PyObject*, PyObject* args) {
    Buffer plane;
    Py_ssize_t width, height, step, y;
    if (!PyArg_ParseTuple(args, "y*nnnn", &plane.view, &width, &height, &step, &y)) return python::fetched_py_error();
    // One output row of width samples, although the input is the whole plane; y selects the row
    // that is computed.
    std::vector<float> out(width);
    imgproc::atrous_vertical_row(plane.samples<float>().data(), width, height, step, y, out.data());
    return flat_array(std::move(out));
}

PyResult<PyObject*> subtract_planes_clamped(PyObject*, PyObject* args) {
    Buffer image, plane;
    if (!PyArg_ParseTuple(args, "y*y*", &image.view, &plane.view)) return python::fetched_py_error();
    const auto samples = plane.samples<float>();
    // The engine function writes its result over its second argument, while the Python buffer was
    // requested for reading. Working on a copy leaves the caller's plane unchanged, and the copy
    // becomes the returned array.
    std::vector<float> out(samples.begin(), samples.end());
    imgproc::subtract_planes_clamped(image.samples<float>().data(), out.data(), out.size());
    return flat_array(std::move(out));
}

// Each row wraps its implementation in entry, so errors pass through guard_object. The null entry
// ends the table.
PyMethodDef methods[] = {
    {"imgproc_blur_route", entry<blur_route>, METH_NOARGS, nullptr},
    {"imgproc_gaussian_blur_f32", entry<gaussian_blur_f32>, METH_VARARGS, nullptr},
    {"imgproc_gaussian_kernel", entry<gaussian_kernel>, METH_VARARGS, nullptr},
    {"imgproc_connected_components", entry<connected_components>, METH_VARARGS, nullptr},
    {"imgproc_atrous_horizontal_row", entry<atrous_horizontal_row>, METH_VARARGS, nullptr},
    {"imgproc_atrous_vertical_row", entry<atrous_vertical_row>, METH_VARARGS, nullptr},
    {"imgproc_subtract_planes_clamped", entry<subtract_planes_clamped>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The table must outlive the module, since the function objects refer to its rows. Returns 0, or
// -1 with a Python exception set.
int register_imgproc_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
