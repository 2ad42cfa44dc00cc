/*
 * Builds the extension module by running a fixed table of registrars over a fresh module object.
 * Each registrar adds its names and returns a PyResult, and the first failure ends the run and
 * becomes the result of module creation. Once all have succeeded, the module is stored in a
 * process-wide cell, which makes any later creation attempt fail with an import error.
 */
#include "python/module_body.hpp"

#include <iterator>

#include "base/module_version.hpp"
#include "base/result.hpp"
#include "python/background/background_entries.hpp"
#include "python/calibration/calibration_matching_entries.hpp"
#include "python/download/catalog_download_entry.hpp"
#include "python/core/catalog_classes.hpp"
#include "python/stacking/color_calibration/color_calibration_entries.hpp"
#include "python/stacking/color/composition_entries.hpp"
#include "python/deconvolution/deconvolve_entry.hpp"
#include "python/core/detect_entry.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/exceptions.hpp"
#include "python/stacking/external/external_tools_entries.hpp"
#include "python/imgproc/imgproc_entries.hpp"
#include "python/binding/module_additions.hpp"
#include "python/parallax/parallax_classes.hpp"
#include "python/core/photo_metadata_entry.hpp"
#include "python/satellites/satellites_entries.hpp"
#include "python/core/solve_entries.hpp"
#include "python/stacking/stacking_entries.hpp"
#include "python/core/star_class.hpp"
#include "python/stars/stars_bindings.hpp"
#include "python/stretch/stretch_entry.hpp"
#include "python/binding/to_python.hpp"
#include "python/core/wcs_classes.hpp"

namespace vantu::python {
namespace {

PyResult<void> register_solve_error(PyObject* module) { return add_exception(module, "SolveError", solve_error_type()); }

PyResult<void> register_engine_error(PyObject* module) {
    return add_exception(module, "EngineError", engine_error_type());
}

PyResult<void> register_version(PyObject* module) {
    PyObject* version = VANTU_TRY(to_python(base::module_version));
    return add_module_object(module, "__version__", version);
}

// The registration order; each group registers its own names in its own order.
constexpr Registrar registration_order[] = {
    register_star_class,
    register_star_catalog_class,
    register_blind_index_class,
    register_wcs_classes,
    register_background_model_class,
    register_fit_background,
    register_satellites,
    register_detect,
    register_solve,
    register_solve_blind,
    register_fetch_catalogs,
    register_photo_metadata,
    register_composition,
    register_color_calibration,
    register_deconvolve,
    register_imgproc,
    register_stacking,
    register_stars_bindings,
    register_rc_astro_bindings,
    register_parallax_classes,
    register_calibration_matching,
    register_stretch,
    register_solve_error,
    register_engine_error,
    register_version,
};

// Stops at the first registrar that fails and hands its error up unchanged. Names added before
// that stay on the module object, so a caller must discard the module on failure instead of using
// it half filled.
PyResult<void> module_body(PyObject* module) {
    for (Registrar registrar : registration_order) {
        auto registered = registrar(module);
        if (!registered) return registered;
    }
    return {};
}

// m_size 0, not -1: CPython then calls the init again on a re-import, which refuses, instead of
// handing back a copy of the first module.
PyModuleDef module_definition = {PyModuleDef_HEAD_INIT, "vantu", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// Holds a reference of its own and is not cleared here, so the module stays alive for the rest of
// the process.
PyObject* module_cell = nullptr;  // the one module of this process, once built

}  // namespace

PyObject* create_module() noexcept {
    return guard_object([]() -> PyResult<PyObject*> {
        if (module_cell != nullptr)
            return py_error(ErrorKind::import,
                            "vantu may be initialised only once per interpreter process; it already was");
        // PyModule_Create returns a new reference, which the PyRef takes over. Both early returns
        // below then drop the module without an explicit decref.
        PyRef module = PyRef::steal(PyModule_Create(&module_definition));
        if (!module) return fetched_py_error();
        auto filled = module_body(module.get());
        if (!filled) return std::unexpected(std::move(filled).error());
        // The cell is set after every registrar has succeeded. A failed attempt therefore leaves
        // it null, and a later import can start again from the beginning.
        module_cell = module.release();
        // The init function must return a reference that its caller owns. This second one is
        // separate from the cell's, so dropping the returned module does not leave the cell
        // dangling.
        return PyRef::borrow(module_cell).release();
    });
}

}  // namespace vantu::python
