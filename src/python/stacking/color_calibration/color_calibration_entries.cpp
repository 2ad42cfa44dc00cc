// The colour calibration group. `gaia_photometry_cone` runs the online cone with the lock
// released; Ctrl-C is checked ten times a second and still lets an accepted job be deleted.
// `gaia_photometry_catalog_cone` and `calibrate_color` run with the lock released too; the
// Gaia rows and the image are converted before.
#include "python/stacking/color_calibration/color_calibration_entries.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/path_display.hpp"
#include "base/result.hpp"
#include "core/catalog/photometry_catalog.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/stacking/color_calibration/color_calibration_class.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/binding/to_python.hpp"
#include "python/core/wcs_classes.hpp"
#include "sources/gaia_photometry_cone.hpp"
#include "stacking/color_calibration/color_calibration.hpp"

namespace vantu::python {
namespace {

// Supplies Gaia star photometry to Python and fits a colour calibration from it. Stars come either
// from the online archive or from a local catalog file and leave as lists of dicts;
// calibrate_color reads such dicts back into rows, fits them against an image and wraps the result
// in the calibration class. Each entry first turns its arguments into C++ values, does the slow
// work without the interpreter lock, and builds Python objects only after taking it back. The two
// kinds of dict differ in how they give the colour, and row_colour settles which form applies.
constexpr Parameter cone_parameters[] = {{"ra"}, {"dec"}, {"radius_deg"}, {"max_mag", "15.0"}};
// The "15.0" in the parameter list is only text. The value used when max_mag is left out is the
// 15.0f passed to get_or, so the two have to be changed together.
constexpr ParameterSpec cone_spec{"gaia_photometry_cone", {}, cone_parameters};

constexpr std::string_view cone_doc =
    "Fetch Gaia DR3 photometry within `radius_deg` of `(ra, dec)` (degrees)\n"
    "down to G `max_mag` from the ESA Gaia archive.\n"
    "\n"
    "Returns a list of dicts with `ra`, `dec` (J2016.0), `pmra`, `pmdec`\n"
    "(mas/yr), `g`, `bp`, `rp` and `ruwe`; absent values are None. A wide\n"
    "field can take several minutes; keep the result for reuse.";

// Position and g are plain numbers here, while the other five values may be absent and then become
// None. The dict has no "bp_rp" key, so row_colour falls back to subtracting rp from bp for these
// stars.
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
    // Braced initialisation evaluates from left to right, so with several bad arguments the first
    // in the order ra, dec, radius_deg, max_mag is the one reported. A right ascension need only
    // be finite: 370 passes this check, whereas a declination of 91 does not.
    const sources::GaiaCone cone{VANTU_TRY(bound.get("ra", to_f64_in(any_finite))), VANTU_TRY(bound.get("dec", to_f64_in(between(-90.0, 90.0)))),
                                 VANTU_TRY(bound.get("radius_deg", to_f64_in(non_negative))),
                                 VANTU_TRY(bound.get_or("max_mag", to_f32_in(any_finite), 15.0f))};
    // The poll and run_with_callbacks share this slot, which is how an exception raised while
    // polling for signals gets from the running fetch back to the caller. It is declared first
    // because the poll refers to it.
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // Two kinds of failure are kept apart. VANTU_TRY returns early with an error from
    // run_with_callbacks itself, while an error of the fetch stays inside stars and is handled
    // below.
    auto stars = VANTU_TRY(run_with_callbacks(
        slot, [&]() -> std::expected<std::vector<sources::GaiaPhotometryStar>, sources::SourcesError> {
            // Building the client inside the callback lets a setup failure take the same path as a
            // failed fetch, so both end as the RuntimeError below.
            auto client = sources::build_sources_http_client();
            if (!client) return std::unexpected(std::move(client).error());
            return sources::fetch_gaia_photometry_cone(*client, cone, interrupts);
        }));
    if (!stars) return py_error(ErrorKind::runtime, stars.error().display());
    // The vector owns each finished dict. If the fifth star fails to convert, the early return
    // releases the four before it.
    std::vector<PyRef> dicts;
    dicts.reserve(stars->size());
    for (const sources::GaiaPhotometryStar& star : *stars) dicts.push_back(PyRef::steal(VANTU_TRY(star_dict(star))));
    return objects_to_pylist(std::move(dicts));
}

// The definition is static because a CPython function object points to its method definition
// instead of copying it, so the data must live as long as the function can be called.
FunctionDefinition& cone_function() {
    static FunctionDefinition definition{&cone_spec, {}, cone_doc, keywords_method<gaia_photometry_cone>()};
    return definition;
}

// ---- gaia_photometry_catalog_cone ----

constexpr Parameter catalog_cone_parameters[] = {{"path"}, {"ra"}, {"dec"}, {"radius_deg"}, {"max_mag", "15.0"}};
constexpr ParameterSpec catalog_cone_spec{"gaia_photometry_catalog_cone", {}, catalog_cone_parameters};

constexpr std::string_view catalog_cone_doc =
    "Read Gaia DR3 photometry within `radius_deg` of `(ra, dec)` (degrees)\n"
    "down to G `max_mag` from an offline catalog (`stars-gaia-photometry.bin`,\n"
    "from :func:`fetch_catalogs`).\n"
    "\n"
    "Returns dicts like :func:`gaia_photometry_cone`'s, but with positions\n"
    "already at the catalog's epoch, so `pmra` and `pmdec` are None, and the\n"
    "colour as `bp_rp` (None when Gaia's is missing or its astrometry is\n"
    "unreliable).";

// Writes the keys that row_from_dict requires, plus the colour as a single "bp_rp" entry. That key
// is present even when its value is None, which tells row_colour not to look for bp and rp.
PyResult<PyObject*> match_dict(const core::catalog::PhotometryMatch& match) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_f64(dict.get(), "ra", match.ra));
    VANTU_TRY(dict_set_f64(dict.get(), "dec", match.dec));
    VANTU_TRY(dict_set_optional_f64(dict.get(), "pmra", std::nullopt));
    VANTU_TRY(dict_set_optional_f64(dict.get(), "pmdec", std::nullopt));
    VANTU_TRY(dict_set_f64(dict.get(), "g", match.g));
    // Both flags must hold. A star with a measured colour but reliable false gets None, just like
    // one without a colour, while its position and magnitude are still returned.
    const bool reported = match.has_colour && match.reliable;
    VANTU_TRY(dict_set_optional_f32(dict.get(), "bp_rp", reported ? std::optional(match.bp_rp) : std::nullopt));
    return dict.release();
}

// A missing file is FileNotFoundError; the other failures stay ValueErrors. Both name the file.
std::unexpected<PendingPythonError> catalog_cone_failure(const std::filesystem::path& path,
                                                         const core::catalog::CatalogIoError& error) {
    const std::string catalog = "photometry catalog " + base::display_path(path);
    // Tested before the general case, because a missing file also arrives as a CatalogIoError and
    // would otherwise turn into a ValueError.
    if (error.os_error == ENOENT) return py_error(ErrorKind::file_not_found, catalog + " does not exist");
    return py_error(ErrorKind::value, catalog + ": " + error.text);
}

PyResult<PyObject*> gaia_photometry_catalog_cone(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(catalog_cone_spec, args, kwargs));
    const std::filesystem::path path = VANTU_TRY(bound.get("path", to_path));
    const double ra = VANTU_TRY(bound.get("ra", to_f64_in(any_finite)));
    const double dec = VANTU_TRY(bound.get("dec", to_f64_in(between(-90.0, 90.0))));
    const double radius_deg = VANTU_TRY(bound.get("radius_deg", to_f64_in(non_negative)));
    const float max_mag = VANTU_TRY(bound.get_or("max_mag", to_f32_in(any_finite), 15.0f));
    std::expected<std::vector<core::catalog::PhotometryMatch>, core::catalog::CatalogIoError> matches;
    {
        // The read uses only the converted path and numbers, so no Python object is touched here.
        // Unlike the online cone, no interrupt poll is passed in, so a Ctrl-C is acted on only
        // after the read returns.
        ReleasedInterpreterLock released;
        matches = core::catalog::read_photometry_cone(path, ra, dec, radius_deg, max_mag);
    }
    if (!matches) return catalog_cone_failure(path, matches.error());
    std::vector<PyRef> dicts;
    dicts.reserve(matches->size());
    for (const auto& match : *matches) dicts.push_back(PyRef::steal(VANTU_TRY(match_dict(match))));
    return objects_to_pylist(std::move(dicts));
}

FunctionDefinition& catalog_cone_function() {
    static FunctionDefinition definition{&catalog_cone_spec, {}, catalog_cone_doc,
                                         keywords_method<gaia_photometry_catalog_cone>()};
    return definition;
}

// ---- calibrate_color ----

constexpr Parameter calibrate_parameters[] = {
    {"image"},
    {"wcs"},
    {"gaia"},
    keyword("epoch", "None"),
    keyword("white_bp_rp", "0.82"),
    keyword("aperture_radius", "None"),
    keyword("neutralize_background", "True"),
};
constexpr ParameterSpec calibrate_spec{"calibrate_color", {}, calibrate_parameters};

constexpr std::string_view calibrate_doc =
    "Fit photometric colour calibration for a linear `(height, width, 3)`\n"
    "image against Gaia DR3 star colours.\n"
    "\n"
    "`wcs` is the image's astrometric solution, and `gaia` a list of dicts as\n"
    ":func:`gaia_photometry_cone` or :func:`gaia_photometry_catalog_cone`\n"
    "returns; a `bp_rp` value is used in place of `bp` and `rp`. `epoch` is the observation's Julian\n"
    "year, for proper motion. The fit renders a star of Gaia BP - RP\n"
    "`white_bp_rp` (the Sun's by default, within the colours of the fitted\n"
    "stars) neutral; use the result's :meth:`ColorCalibration.apply` to\n"
    "calibrate the image.";

// A `gaia` item: a dict or a dict subclass, held for the call.
PyResult<PyRef> to_row_dict(PyObject* object) {
    if (!PyDict_Check(object)) return std::unexpected(type_refusal(object, "PyDict"));
    return PyRef::borrow(object);
}

// An absent value stays empty instead of becoming zero, so the fit can tell an unknown figure from
// a real one.
PyResult<std::optional<float>> optional_f32(PyObject* dict, std::string_view key) {
    const std::optional<double> value = VANTU_TRY(dict_get_optional_f64(dict, key));
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

// A present "bp_rp" alone decides the colour, None meaning none; else bp - rp in double
// precision when both are given.
PyResult<std::optional<float>> row_colour(PyObject* dict) {
    // An empty reference means the key is absent, which differs from a key holding None. Only
    // absence leads on to bp and rp.
    const PyRef bp_rp = VANTU_TRY(dict_lookup(dict, "bp_rp"));
    if (bp_rp) {
        if (bp_rp.get() == Py_None) return std::nullopt;
        return std::optional(VANTU_TRY(to_f32(bp_rp.get())));
    }
    const std::optional<double> bp = VANTU_TRY(dict_get_optional_f64(dict, "bp"));
    const std::optional<double> rp = VANTU_TRY(dict_get_optional_f64(dict, "rp"));
    if (!bp || !rp) return std::nullopt;
    // Subtracting before narrowing rounds only once: bp 12.345 and rp 11.525 give 0.82 as a float.
    // Narrowing both magnitudes first would carry their separate rounding errors into the small
    // difference.
    return static_cast<float>(*bp - *rp);
}

// Only ra, dec and g are mandatory. Colour, proper motion and ruwe may be missing and then stay
// empty in the row. The colour is read first, so a malformed one is reported before a missing
// position.
PyResult<stacking::GaiaColorRow> row_from_dict(PyObject* dict) {
    stacking::GaiaColorRow row;
    row.bp_rp = VANTU_TRY(row_colour(dict));
    row.ra = VANTU_TRY(gaia_row_required_f64(dict, "ra"));
    row.dec = VANTU_TRY(gaia_row_required_f64(dict, "dec"));
    row.pmra = VANTU_TRY(dict_get_optional_f64(dict, "pmra"));
    row.pmdec = VANTU_TRY(dict_get_optional_f64(dict, "pmdec"));
    row.g = static_cast<float>(VANTU_TRY(gaia_row_required_f64(dict, "g")));
    row.ruwe = VANTU_TRY(optional_f32(dict, "ruwe"));
    return row;
}

// Everything the fit needs is converted or copied into C++ objects before the lock is released, so
// other Python threads can go on changing the array, the list or the dicts without affecting the
// run.
PyResult<PyObject*> calibrate_color(PyObject*, PyObject* args, PyObject* kwargs) {
    auto bound = VANTU_TRY(bind_arguments(calibrate_spec, args, kwargs));
    F32ImageArray array = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    const core::Wcs* wcs = VANTU_TRY(bound.get("wcs", downcast_wcs));
    // Holding a reference to each dict keeps the rows alive until they are converted below, even
    // if the caller's list changes in the meantime.
    const std::vector<PyRef> gaia = VANTU_TRY(bound.get("gaia", to_list(to_row_dict)));
    const std::optional<double> epoch = VANTU_TRY(bound.get_optional("epoch", to_f64_in(any_finite)));
    // The white point and the background switch get defaults here. The aperture radius stays empty
    // when not given, which leaves that choice to the fit.
    stacking::ColorCalibrationOptions options;
    options.white_bp_rp = VANTU_TRY(bound.get_or("white_bp_rp", to_f32_in(any_finite), stacking::solar_bp_rp));
    options.aperture_radius = VANTU_TRY(bound.get_optional("aperture_radius", to_f64_in(any_finite)));
    options.neutralize_background = VANTU_TRY(bound.get_or("neutralize_background", to_bool, true));
    // A (height, width) image passes here and is refused by the run.
    const ImageArrayCopy copy = VANTU_TRY(copy_ndarray_image(std::move(array)));
    // Reading dicts needs the interpreter lock, so all rows are converted before the release. The
    // first bad row ends the call, and no fit is started.
    std::vector<stacking::GaiaColorRow> rows;
    rows.reserve(gaia.size());
    for (const PyRef& dict : gaia) rows.push_back(VANTU_TRY(row_from_dict(dict.get())));
    // The pointer from downcast_wcs leads into a Python object, so the solution is copied while
    // the lock is still held and the fit reads the copy.
    const core::Wcs solution = *wcs;
    std::expected<stacking::ColorCalibration, stacking::StackError> calibration;
    {
        ReleasedInterpreterLock released;
        // The image is built from a span over the samples in copy, which therefore has to stay in
        // scope until the run has finished.
        const stacking::ColorImage image(copy.samples.span(), copy.width, copy.height, copy.channels);
        calibration = stacking::run_color_calibration(image, rows, solution, epoch, options);
    }
    if (!calibration) return py_error(ErrorKind::value, calibration.error().display());
    // The fitted value is moved into the new instance, so calibration must not be read after this
    // point.
    return create_class_object<ColorCalibrationInstance>(color_calibration_class(), std::move(*calibration));
}

FunctionDefinition& calibrate_function() {
    static FunctionDefinition definition{&calibrate_spec, {}, calibrate_doc, keywords_method<calibrate_color>()};
    return definition;
}

// Publishes the same constant that calibrate_color uses when white_bp_rp is left out. The "0.82"
// in its parameter list is separate text and has to be kept in step with it.
PyResult<void> add_solar_bp_rp(PyObject* module) {
    PyObject* value = VANTU_TRY(to_python(stacking::solar_bp_rp));
    return add_module_object(module, "SOLAR_BP_RP", value);
}

}  // namespace

// The first failure returns at once, and nothing here removes what was already added to the
// module.
PyResult<void> register_color_calibration(PyObject* module) {
    VANTU_TRY(add_class(module, color_calibration_class()));
    VANTU_TRY(add_function(module, cone_function()));
    VANTU_TRY(add_function(module, catalog_cone_function()));
    VANTU_TRY(add_function(module, calibrate_function()));
    return add_solar_bp_rp(module);
}

}  // namespace vantu::python
