// The image-operation engine for pytest while the public entries wait for the array
// converters: images go in as buffers with their shape and come back as flat NumPy arrays
// that own the engine's buffer.
//   imgproc_blur_route() -> "fused" | "plain"
//   imgproc_gaussian_blur_f32(buffer, width, height, ksize, sigma, border, route) -> flat array
//   imgproc_gaussian_blur_u8(buffer, width, height, ksize, sigma, border) -> flat array
//   imgproc_gaussian_kernel(n, sigma) -> [float]
//   imgproc_fixed_point_coefficients(ksize, sigma) -> [int]
//   imgproc_median_blur3(buffer, width, height) -> flat array
//   imgproc_morphology(buffer, width, height, shape, ksize, border, op) -> flat array
//   imgproc_otsu_threshold(buffer) -> int;  imgproc_otsu_binary(buffer) -> flat array
//   imgproc_canny(buffer, width, height, low, high) -> flat array
//   imgproc_find_contours(buffer, width, height) -> [flat int32 array of x, y pairs]
//   imgproc_contour_area(buffer of int32 pairs) -> float
//   imgproc_dt_filter(guide, src, width, height, sigma_spatial, sigma_color, num_iters) -> flat array
//   imgproc_remove_structures(buffer of float64, width, height, layers, method) -> flat array
//   imgproc_connected_components(buffer, width, height)
//       -> [(pixels, min_x, max_x, min_y, max_y, centroid_x, centroid_y, elongation)]
//   imgproc_atrous_horizontal_row(row, step) / imgproc_atrous_vertical_row(plane, width, height, step, y)
//       / imgproc_subtract_planes_clamped(image, plane) -> flat array
//   limit_workers(n): caps the pool (0 lifts the cap)
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL vantu_imgproc_testing_array_api
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>

#include <span>
#include <tuple>
#include <type_traits>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "imgproc/atrous_passes.hpp"
#include "imgproc/canny.hpp"
#include "imgproc/connected_components.hpp"
#include "imgproc/domain_transform_filter.hpp"
#include "imgproc/find_contours.hpp"
#include "imgproc/gaussian_blur.hpp"
#include "imgproc/gaussian_kernel.hpp"
#include "imgproc/median_blur.hpp"
#include "imgproc/morphology.hpp"
#include "imgproc/otsu_threshold.hpp"
#include "imgproc/structure_removal.hpp"
#include "platform/thread_pool.hpp"
#include "python/entry_guard.hpp"
#include "python/to_python.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;

struct Buffer {
    Py_buffer view{};
    ~Buffer() {
        if (view.obj != nullptr) PyBuffer_Release(&view);
    }
    template <class T>
    std::span<const T> samples() const {
        return {static_cast<const T*>(view.buf), static_cast<std::size_t>(view.len) / sizeof(T)};
    }
};

template <class T>
constexpr int numpy_type() {
    if constexpr (std::is_same_v<T, float>) return NPY_FLOAT32;
    if constexpr (std::is_same_v<T, double>) return NPY_FLOAT64;
    if constexpr (std::is_same_v<T, std::int32_t>) return NPY_INT32;
    return NPY_UINT8;
}

// A flat array over the vector's buffer, which a capsule frees with the array.
template <class T>
PyResult<PyObject*> to_flat_array(std::vector<T>&& samples) {
    auto* owned = new std::vector<T>(std::move(samples));
    PyObject* capsule = PyCapsule_New(owned, nullptr, [](PyObject* object) {
        delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(object, nullptr));
    });
    if (capsule == nullptr) {
        delete owned;
        return python::fetched_py_error();
    }
    npy_intp length = static_cast<npy_intp>(owned->size());
    PyObject* array = PyArray_SimpleNewFromData(1, &length, numpy_type<T>(), owned->data());
    if (array == nullptr || PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), capsule) < 0) {
        Py_XDECREF(array);
        Py_DECREF(capsule);
        return python::fetched_py_error();
    }
    return array;
}

template <class T>
PyResult<PyObject*> result_array(std::expected<std::vector<T>, imgproc::ImgprocError>&& result) {
    if (!result) return python::py_error(python::ErrorKind::value, result.error().message);
    return to_flat_array(std::move(*result));
}

PyResult<PyObject*> value_error(const imgproc::ImgprocError& error) {
    return python::py_error(python::ErrorKind::value, error.message);
}

PyResult<imgproc::BorderMode> border_mode(const char* word) {
    const auto mode = imgproc::border_mode_from_word(word);
    if (!mode) return python::py_error(python::ErrorKind::value, "unknown border");
    return *mode;
}

template <auto Impl>
PyObject* entry(PyObject* self, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(self, args); });
}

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
    const imgproc::BorderMode border = VANTU_TRY(border_mode(border_word));
    const std::string route(route_word);
    const imgproc::BlurRoute chosen = route == "fused"   ? imgproc::BlurRoute::fused
                                      : route == "plain" ? imgproc::BlurRoute::plain
                                                         : imgproc::selected_blur_route();
    return result_array(imgproc::gaussian_blur_f32_on_route(chosen, image.samples<float>(), width, height, ksize,
                                                            sigma, border));
}

PyResult<PyObject*> gaussian_blur_u8(PyObject*, PyObject* args) {
    Buffer image;
    Py_ssize_t width, height;
    unsigned long long ksize;
    double sigma;
    const char* border_word;
    if (!PyArg_ParseTuple(args, "y*nnKds", &image.view, &width, &height, &ksize, &sigma, &border_word))
        return python::fetched_py_error();
    const imgproc::BorderMode border = VANTU_TRY(border_mode(border_word));
    return result_array(imgproc::gaussian_blur_u8(image.samples<std::uint8_t>(), width, height, ksize, sigma, border));
}

PyResult<PyObject*> gaussian_kernel(PyObject*, PyObject* args) {
    Py_ssize_t n;
    double sigma;
    if (!PyArg_ParseTuple(args, "nd", &n, &sigma)) return python::fetched_py_error();
    return python::to_python(imgproc::gaussian_kernel(n, sigma));
}

PyResult<PyObject*> fixed_point_coefficients(PyObject*, PyObject* args) {
    Py_ssize_t n;
    double sigma;
    if (!PyArg_ParseTuple(args, "nd", &n, &sigma)) return python::fetched_py_error();
    return python::to_python(imgproc::fixed_point_coefficients(imgproc::gaussian_kernel(n, sigma)));
}

PyResult<PyObject*> median_blur3(PyObject*, PyObject* args) {
    Buffer image;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "y*nn", &image.view, &width, &height)) return python::fetched_py_error();
    return to_flat_array(imgproc::median_blur3(image.samples<std::uint8_t>(), width, height));
}

PyResult<PyObject*> morphology(PyObject*, PyObject* args) {
    Buffer image;
    Py_ssize_t width, height;
    unsigned long long ksize;
    const char *shape, *border, *op;
    if (!PyArg_ParseTuple(args, "y*nnsKss", &image.view, &width, &height, &shape, &ksize, &border, &op))
        return python::fetched_py_error();
    const auto options = imgproc::parse_morphology_options(shape, border, ksize);
    if (!options) return python::py_error(python::ErrorKind::value, options.error().message);
    const auto which = std::string(op) == "erode" ? imgproc::MorphologyOp::erode : imgproc::MorphologyOp::dilate;
    return result_array(imgproc::morphology_filter(image.samples<std::uint8_t>(), width, height, *options, which));
}

PyResult<PyObject*> otsu_threshold(PyObject*, PyObject* args) {
    Buffer image;
    if (!PyArg_ParseTuple(args, "y*", &image.view)) return python::fetched_py_error();
    return python::to_python(imgproc::compute_otsu_threshold(image.samples<std::uint8_t>()));
}

PyResult<PyObject*> otsu_binary(PyObject*, PyObject* args) {
    Buffer image;
    if (!PyArg_ParseTuple(args, "y*", &image.view)) return python::fetched_py_error();
    const auto samples = image.samples<std::uint8_t>();
    return to_flat_array(imgproc::binarize_above(samples, imgproc::compute_otsu_threshold(samples)));
}

PyResult<PyObject*> canny(PyObject*, PyObject* args) {
    Buffer image;
    Py_ssize_t width, height;
    int low, high;
    if (!PyArg_ParseTuple(args, "y*nnii", &image.view, &width, &height, &low, &high))
        return python::fetched_py_error();
    return to_flat_array(imgproc::canny_edges(image.samples<std::uint8_t>(), width, height, low, high));
}

PyResult<PyObject*> find_contours(PyObject*, PyObject* args) {
    Buffer image;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "y*nn", &image.view, &width, &height)) return python::fetched_py_error();
    auto contours = imgproc::find_external_contours(image.samples<std::uint8_t>(), width, height);
    python::PyRef list = python::PyRef::steal(python::checked_new(PyList_New(0)));
    for (auto& contour : contours) {
        python::PyRef array = python::PyRef::steal(VANTU_TRY(to_flat_array(std::move(contour))));
        if (PyList_Append(list.get(), array.get()) < 0) return python::fetched_py_error();
    }
    return list.release();
}

PyResult<PyObject*> contour_area(PyObject*, PyObject* args) {
    Buffer points;
    if (!PyArg_ParseTuple(args, "y*", &points.view)) return python::fetched_py_error();
    return python::to_python(imgproc::polygon_area(points.samples<std::int32_t>()));
}

PyResult<PyObject*> dt_filter(PyObject*, PyObject* args) {
    Buffer guide, src;
    Py_ssize_t width, height;
    double sigma_spatial, sigma_color;
    unsigned long long iterations;
    if (!PyArg_ParseTuple(args, "y*y*nnddK", &guide.view, &src.view, &width, &height, &sigma_spatial, &sigma_color,
                          &iterations))
        return python::fetched_py_error();
    const auto checked = imgproc::check_domain_transform_arguments(sigma_spatial, sigma_color, iterations);
    if (!checked) return value_error(checked.error());
    return to_flat_array(imgproc::domain_transform_filter(guide.samples<float>(), src.samples<float>(), width,
                                                          height, sigma_spatial, sigma_color, iterations));
}

PyResult<PyObject*> remove_structures(PyObject*, PyObject* args) {
    Buffer image;
    Py_ssize_t width, height;
    unsigned long long layers;
    const char* method;
    if (!PyArg_ParseTuple(args, "y*nnKs", &image.view, &width, &height, &layers, &method))
        return python::fetched_py_error();
    const auto parsed = imgproc::parse_structure_removal(method, layers);
    if (!parsed) return value_error(parsed.error());
    return to_flat_array(imgproc::remove_structures(image.samples<double>(), width, height, layers, *parsed));
}

PyResult<PyObject*> connected_components(PyObject*, PyObject* args) {
    Buffer mask;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "y*nn", &mask.view, &width, &height)) return python::fetched_py_error();
    std::vector<std::tuple<std::vector<std::uint64_t>, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                           float, float, float>>
        rows;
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
    std::vector<float> out(samples.size());
    imgproc::atrous_horizontal_row(step, samples.size(), samples.data(), out.data());
    return to_flat_array(std::move(out));
}

PyResult<PyObject*> atrous_vertical_row(PyObject*, PyObject* args) {
    Buffer plane;
    Py_ssize_t width, height, step, y;
    if (!PyArg_ParseTuple(args, "y*nnnn", &plane.view, &width, &height, &step, &y)) return python::fetched_py_error();
    std::vector<float> out(width);
    imgproc::atrous_vertical_row(plane.samples<float>().data(), width, height, step, y, out.data());
    return to_flat_array(std::move(out));
}

PyResult<PyObject*> subtract_planes_clamped(PyObject*, PyObject* args) {
    Buffer image, plane;
    if (!PyArg_ParseTuple(args, "y*y*", &image.view, &plane.view)) return python::fetched_py_error();
    const auto samples = plane.samples<float>();
    std::vector<float> out(samples.begin(), samples.end());
    imgproc::subtract_planes_clamped(image.samples<float>().data(), out.data(), out.size());
    return to_flat_array(std::move(out));
}

PyResult<PyObject*> limit_workers(PyObject*, PyObject* args) {
    Py_ssize_t workers;
    if (!PyArg_ParseTuple(args, "n", &workers)) return python::fetched_py_error();
    platform::limit_workers_for_tests(static_cast<std::size_t>(workers));
    return python::PyRef::borrow(Py_None).release();
}

PyMethodDef methods[] = {
    {"imgproc_blur_route", entry<blur_route>, METH_NOARGS, nullptr},
    {"imgproc_gaussian_blur_f32", entry<gaussian_blur_f32>, METH_VARARGS, nullptr},
    {"imgproc_gaussian_blur_u8", entry<gaussian_blur_u8>, METH_VARARGS, nullptr},
    {"imgproc_gaussian_kernel", entry<gaussian_kernel>, METH_VARARGS, nullptr},
    {"imgproc_fixed_point_coefficients", entry<fixed_point_coefficients>, METH_VARARGS, nullptr},
    {"imgproc_median_blur3", entry<median_blur3>, METH_VARARGS, nullptr},
    {"imgproc_morphology", entry<morphology>, METH_VARARGS, nullptr},
    {"imgproc_otsu_threshold", entry<otsu_threshold>, METH_VARARGS, nullptr},
    {"imgproc_otsu_binary", entry<otsu_binary>, METH_VARARGS, nullptr},
    {"imgproc_canny", entry<canny>, METH_VARARGS, nullptr},
    {"imgproc_find_contours", entry<find_contours>, METH_VARARGS, nullptr},
    {"imgproc_contour_area", entry<contour_area>, METH_VARARGS, nullptr},
    {"imgproc_dt_filter", entry<dt_filter>, METH_VARARGS, nullptr},
    {"imgproc_remove_structures", entry<remove_structures>, METH_VARARGS, nullptr},
    {"imgproc_connected_components", entry<connected_components>, METH_VARARGS, nullptr},
    {"imgproc_atrous_horizontal_row", entry<atrous_horizontal_row>, METH_VARARGS, nullptr},
    {"imgproc_atrous_vertical_row", entry<atrous_vertical_row>, METH_VARARGS, nullptr},
    {"imgproc_subtract_planes_clamped", entry<subtract_planes_clamped>, METH_VARARGS, nullptr},
    {"limit_workers", entry<limit_workers>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_imgproc_testing(PyObject* module) {
    if (PyArray_ImportNumPyAPI() < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
