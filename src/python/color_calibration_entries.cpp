// The colour calibration group. `gaia_photometry_cone` runs the online cone with the lock
// released; Ctrl-C is checked ten times a second and still lets an accepted job be deleted.
#include "python/color_calibration_entries.hpp"

#include <vector>

#include "base/result.hpp"
#include "python/callback_error_slot.hpp"
#include "python/converters.hpp"
#include "python/entry_guard.hpp"
#include "python/module_additions.hpp"
#include "python/progress_bridges.hpp"
#include "python/result_helpers.hpp"
#include "sources/gaia_photometry_cone.hpp"

namespace vantu::python {
namespace {

// The quoted default is only text: the value an omitted `max_mag` gets is the 15.0f passed to
// `get_or` below, so the two must change together.
constexpr Parameter cone_parameters[] = {{"ra"}, {"dec"}, {"radius_deg"}, {"max_mag", "15.0"}};
constexpr ParameterSpec cone_spec{"gaia_photometry_cone", {}, cone_parameters};

constexpr std::string_view cone_doc =
    "Fetch Gaia DR3 photometry within `radius_deg` of `(ra, dec)` (degrees)\n"
    "down to G `max_mag` from the ESA Gaia archive.\n"
    "\n"
    "Returns a list of dicts with `ra`, `dec` (J2016.0), `pmra`, `pmdec`\n"
    "(mas/yr), `g`, `bp`, `rp` and `ruwe`; absent values are None. A wide\n"
    "field can take several minutes; keep the result for reuse.";

// Builds one result row and hands the caller a new reference. A setter that fails returns at once,
// and `dict` then drops the half-filled object; `release` gives up ownership only once the row is
// complete.
PyResult<PyObject*> star_dict(const sources::GaiaPhotometryStar& star) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_f64(dict.get(), "ra", star.ra));
    VANTU_TRY(dict_set_f64(dict.get(), "dec", star.dec));
    VANTU_TRY(dict_set_optional_f64(dict.get(), "pmra", star.pmra));
    VANTU_TRY(dict_set_optional_f64(dict.get(), "pmdec", star.pmdec));
    VANTU_TRY(dict_set_f64(dict.get(), "g", star.g));
    VANTU_TRY(dict_set_optional_f32(dict.get(), "bp", star.bp));
    VANTU_TRY(dict_set_optional_f32(dict.get(), "rp", star.rp));
    VANTU_TRY(dict_set_optional_f32(dict.get(), "ruwe", star.ruwe));
    return dict.release();
}

PyResult<PyObject*> gaia_photometry_cone(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(cone_spec, args, kwargs));
    const sources::GaiaCone cone{VANTU_TRY(bound.get("ra", to_f64)), VANTU_TRY(bound.get("dec", to_f64)),
                                 VANTU_TRY(bound.get("radius_deg", to_f64)),
                                 VANTU_TRY(bound.get_or("max_mag", to_f32, 15.0f))};
    // Declared before `interrupts`, which is built on it, so that it is destroyed after it.
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // Failures come in two layers: an error raised on the Python side, such as KeyboardInterrupt,
    // leaves through VANTU_TRY, while a failed fetch stays inside `stars` and becomes a runtime
    // error below.
    auto stars = VANTU_TRY(run_with_callbacks(
        slot, [&]() -> std::expected<std::vector<sources::GaiaPhotometryStar>, sources::SourcesError> {
            // Built inside the callable so that a client that cannot be built is reported the same
            // way as a failed query.
            auto client = sources::build_sources_http_client();
            if (!client) return std::unexpected(std::move(client).error());
            return sources::fetch_gaia_photometry_cone(*client, cone, interrupts);
        }));
    if (!stars) return py_error(ErrorKind::runtime, stars.error().display());
    // Each row is owned as soon as it exists, so a failure at a later star frees the rows before
    // it.
    std::vector<PyRef> dicts;
    dicts.reserve(stars->size());
    for (const sources::GaiaPhotometryStar& star : *stars) dicts.push_back(PyRef::steal(VANTU_TRY(star_dict(star))));
    return objects_to_pylist(std::move(dicts));
}

// The local static is built on the first call and keeps its address until the process ends.
FunctionDefinition& cone_function() {
    static FunctionDefinition definition{&cone_spec, {}, cone_doc, keywords_method<gaia_photometry_cone>()};
    return definition;
}

}  // namespace

PyResult<void> register_color_calibration(PyObject* module) { return add_function(module, cone_function()); }

}  // namespace vantu::python
