// make_solution: Solution objects before the solvers exist, with any coefficient lists.
#include <Python.h>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/parameters.hpp"
#include "python/core/wcs_classes.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

// (order, a, b, ap, bp)
PyResult<core::SipDistortion> to_sip(PyObject* object) {
    // The type and size are checked first because PyTuple_GET_ITEM below checks neither.
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 5) return py_error(ErrorKind::type, "sip must be a 5-tuple");
    core::SipDistortion sip;
    const std::uint32_t order = VANTU_TRY(to_u32(PyTuple_GET_ITEM(object, 0)));
    // The order is stored in 8 bits: 255 passes, while 256 would become 0 in the cast if it were
    // not refused here.
    VANTU_RETURN_IF(order > 255, PendingPythonError(ErrorKind::value, "order too large"));
    sip.order = static_cast<std::uint8_t>(order);
    // The pointers follow the tuple's order, shifted by one for the leading order item: i = 0
    // reads item 1 into sip.a and i = 3 reads item 4 into sip.bp. List lengths are not compared
    // with the order, so tests can pair any lists with any order.
    std::vector<double>* lists[] = {&sip.a, &sip.b, &sip.ap, &sip.bp};
    for (Py_ssize_t i = 0; i < 4; ++i) *lists[i] = VANTU_TRY(to_list(to_f64)(PyTuple_GET_ITEM(object, i + 1)));
    return sip;
}

// These names are the keys that bound.get and bound.slot use in make_solution, so a rename must be
// made in both places and in the method's doc string.
constexpr Parameter make_solution_parameters[] = {{"crval"}, {"crpix"}, {"cd"}, {"sip"}, {"matched_stars"},
                                                  {"rms_arcsec"}, {"width"}, {"height"}};
constexpr ParameterSpec make_solution_spec{"make_solution", "", make_solution_parameters};

PyResult<PyObject*> make_solution(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(make_solution_spec, args, kwargs));
    core::Solution solution;
    const auto [ra, dec] = VANTU_TRY(bound.get("crval", to_f64_pair));
    const auto [x, y] = VANTU_TRY(bound.get("crpix", to_f64_pair));
    const std::vector<double> cd = VANTU_TRY(bound.get("cd", to_list(to_f64)));
    // Must come before cd[0] to cd[3] are read, since vector indexing does not check its range.
    VANTU_RETURN_IF(cd.size() != 4, PendingPythonError(ErrorKind::value, "cd must have 4 elements"));
    solution.wcs.crval = {ra, dec};
    solution.wcs.crpix = {x, y};
    solution.wcs.cd = {cd[0], cd[1], cd[2], cd[3]};
    // The raw slot is compared with None before any conversion; None leaves sip as the
    // default-constructed Wcs has it, and anything else must satisfy to_sip.
    if (bound.slot("sip") != Py_None) solution.wcs.sip = VANTU_TRY(bound.get("sip", to_sip));
    solution.matched_stars = VANTU_TRY(bound.get("matched_stars", to_u64));
    solution.rms_arcsec = VANTU_TRY(bound.get("rms_arcsec", to_f64));
    solution.width = VANTU_TRY(bound.get("width", to_u32));
    solution.height = VANTU_TRY(bound.get("height", to_u32));

    return new_solution_object(std::move(solution));
}

// METH_KEYWORDS has to accompany METH_VARARGS because make_solution takes a kwargs argument.
PyMethodDef methods[] = {
    {"make_solution", keywords_method<make_solution>(),
     METH_VARARGS | METH_KEYWORDS, "make_solution(crval, crpix, cd, sip, matched_stars, rms_arcsec, width, height)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_wcs_testing(PyObject* module) {
    // Both types are adopted before make_solution becomes callable; the first failure stops the
    // chain and returns -1 with its exception set.
    if (adopt_class(solution_class()) < 0 || adopt_class(wcs_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
