// extract_star_list(stars) -> [(x, y, flux, peak, area), ...]
#include <Python.h>

#include <tuple>

#include "base/result.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/core/star_class.hpp"
#include "python/binding/to_python.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

// Sends the stars through the C++ StarList and back as plain tuples, so a test can compare each
// field with what it passed in. An extraction error returns before any row is made.
python::PyResult<PyObject*> extract(PyObject*, PyObject* stars) {
    const core::StarList list = VANTU_TRY(python::extract_star_list(stars));
    std::vector<std::tuple<double, double, double, float, std::uint32_t>> rows;
    for (const core::Star& star : list) rows.emplace_back(star.x, star.y, star.flux, star.peak, star.area);
    return python::to_python(rows);
}

// Gives extract the plain C signature the table needs; guard_object turns its PyResult into a
// return value for Python.
PyObject* extract_entry(PyObject* module, PyObject* stars) noexcept {
    return python::guard_object([&] { return extract(module, stars); });
}

PyMethodDef methods[] = {
    {"extract_star_list", extract_entry, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The star class is adopted first, and a failure there adds no function.
int register_star_testing(PyObject* module) {
    if (adopt_class(python::star_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
