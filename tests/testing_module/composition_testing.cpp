// The Foraxx per-pixel pass timed apart from the rest of a composition, for the benchmark:
// the levels (percentile, crop none, the entries' defaults) and the curves (target median 0.2,
// shadows clip -2.8) are found first, as combine_narrowband finds them, then the pass alone
// runs `repeats` times over the arrays as they are (2-D float32, C-contiguous, one size).
//   foraxx_pass_seconds(ha, oiii, sii, repeats) -> [seconds of each pass]
// Refusals raise ValueError with the StackError's display text.
#include <Python.h>

#include <chrono>
#include <expected>
#include <span>
#include <vector>

#include "python/binding/entry_guard.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/composition_crop.hpp"
#include "stacking/color/foraxx_blend.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

PyResult<stacking::ColorImage> plane_image(PyObject* object) {
    PyArrayObject* array = VANTU_TRY(ndarray_or_null(object));
    if (array == nullptr || !has_element_type(array, ElementType::f32) || !is_c_contiguous(array) ||
        PyArray_NDIM(array) != 2)
        return py_error(ErrorKind::type, "stacks must be 2-D C-contiguous float32 arrays");
    const auto height = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const auto width = static_cast<std::size_t>(PyArray_DIM(array, 1));
    return stacking::ColorImage({array_data<float>(array), width * height}, width, height, 1);
}

std::expected<std::vector<double>, stacking::StackError> timed_foraxx_passes(
    std::span<const stacking::NamedChannel> inputs, unsigned repeats) {
    if (auto checked = stacking::check_composition_inputs(inputs); !checked)
        return std::unexpected(std::move(checked).error());
    auto prepared = stacking::prepare_composition_channels(inputs, stacking::CompositionOptions{}, {});
    if (!prepared) return std::unexpected(std::move(prepared).error());
    auto stretched = stacking::stretch_foraxx_channels(*prepared, false, 0.2f, -2.8f);
    if (!stretched) return std::unexpected(std::move(stretched).error());
    const std::vector<stacking::ForaxxChannel>& channels = *stretched;
    std::vector<double> seconds;
    for (unsigned r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const base::Buffer<float> rgb = stacking::compose_foraxx(prepared->plan, channels[0], channels[1], &channels[2]);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return seconds;
}

PyResult<PyObject*> foraxx_pass_seconds(PyObject*, PyObject* args, PyObject*) {
    PyObject *ha, *oiii, *sii;
    unsigned repeats;
    if (!PyArg_ParseTuple(args, "OOOI", &ha, &oiii, &sii, &repeats)) return fetched_py_error();
    const std::vector<stacking::NamedChannel> inputs{{"H-alpha", VANTU_TRY(plane_image(ha))},
                                                     {"OIII", VANTU_TRY(plane_image(oiii))},
                                                     {"SII", VANTU_TRY(plane_image(sii))}};
    const auto seconds = [&] {
        ReleasedInterpreterLock unlocked;
        return timed_foraxx_passes(inputs, repeats);
    }();
    if (!seconds) return py_error(ErrorKind::value, seconds.error().display());
    return to_python(*seconds);
}

PyMethodDef methods[] = {
    {"foraxx_pass_seconds", keywords_method<foraxx_pass_seconds>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_composition_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
