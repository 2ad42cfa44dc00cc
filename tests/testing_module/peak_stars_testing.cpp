// The peak-star detector, which only parallax scene preparation calls. Light goes in as
// native float32 bytes (three channels per pixel, row-major); stars come out as tuples.
//   detect_peak_stars(light, width, height) -> [(x, y, flux, area), ...]
//   detect_and_merge_peak_stars(light, width, height) -> (detected, merged): the star counts of
//       both steps, as parallax scene preparation calls them
//   merge_peak_candidates([(x, y, flux, area), ...]) -> [(x, y, flux, area), ...]
//   sort_stars_by_flux_desc([(x, y, flux, area), ...]) -> [(x, y, flux, area), ...]
#include <Python.h>

#include <array>
#include <span>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "core/flux_order.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/to_python.hpp"
#include "stars/peaks/peak_merge.hpp"
#include "stars/peaks/peak_star_detection.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;
using Row = std::tuple<double, double, double, std::uint32_t>;

PyResult<stars::PeakStar> star_from_tuple(PyObject* tuple) {
    stars::PeakStar star;
    unsigned int area;
    if (!PyArg_ParseTuple(tuple, "dddI", &star.x, &star.y, &star.flux, &area)) return python::fetched_py_error();
    star.area = area;
    return star;
}

PyResult<PyObject*> rows(const std::vector<stars::PeakStar>& stars) {
    std::vector<Row> out;
    for (const stars::PeakStar& star : stars) out.emplace_back(star.x, star.y, star.flux, star.area);
    return python::to_python(out);
}

// Light from any contiguous buffer (a float32 array of shape (height, width, 3) serves).
PyResult<std::vector<stars::PeakStar>> detect_in(PyObject* args) {
    Py_buffer view{};
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "y*nn", &view, &width, &height)) return python::fetched_py_error();
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    const std::span light(static_cast<const std::array<float, 3>*>(view.buf), std::size_t(view.len) / 12);
    return stars::detect_peak_stars(light, std::size_t(width), std::size_t(height));
}

PyResult<PyObject*> detect(PyObject*, PyObject* args) { return rows(VANTU_TRY(detect_in(args))); }

PyResult<PyObject*> detect_and_merge(PyObject*, PyObject* args) {
    std::vector<stars::PeakStar> detected = VANTU_TRY(detect_in(args));
    const std::size_t count = detected.size();
    return python::to_python(std::tuple(count, stars::merge_peak_candidates(std::move(detected)).size()));
}

PyResult<PyObject*> merge(PyObject*, PyObject* list) {
    return rows(stars::merge_peak_candidates(VANTU_TRY(python::to_list(star_from_tuple)(list))));
}

PyResult<PyObject*> sort(PyObject*, PyObject* list) {
    std::vector<stars::PeakStar> stars = VANTU_TRY(python::to_list(star_from_tuple)(list));
    core::sort_stars_by_flux_desc(stars);
    return rows(stars);
}

template <auto Impl>
PyObject* entry(PyObject* self, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(self, args); });
}

PyMethodDef methods[] = {
    {"detect_peak_stars", entry<detect>, METH_VARARGS, nullptr},
    {"detect_and_merge_peak_stars", entry<detect_and_merge>, METH_VARARGS, nullptr},
    {"merge_peak_candidates", entry<merge>, METH_O, nullptr},
    {"sort_stars_by_flux_desc", entry<sort>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_peak_stars_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
