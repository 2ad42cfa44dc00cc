// The star distances of a parallax field: the star-distance catalog, sky cones, cache names,
// the Hipparcos epoch step and sky matching. None stands for an empty optional.
//   star_distance_catalog(path) -> (n_bands, depth, label); a fault raises ValueError with its text
//   star_distance_cone(path, ra, dec, radius) -> [(distance_pc, ra, dec, g, hipparcos), ...]
//   field_rows_from_catalog(path, ra, dec, radius, max_mag)
//       -> ([(ra, dec, g, r_med_geo)], [(ra, dec, plx, e_plx, hp_mag)])
//   image_sky_cone(wcs, width, height) / field_cone_grid(wcs, width, height) -> (ra, dec, radius) / list
//   gaia_cache_names((ra, dec, radius), max_mag) -> (field file, cone file, Hipparcos file)
//   default_gaia_cache_dir() -> str
//   move_hipparcos_to_gaia_epoch([(ra, dec, pmra, pmdec)]) -> [(ra, dec)]
//   match_sky_positions([(x, y, area)], [(ra, dec, g, parallax, parallax_error, r_med_geo)],
//                       [(ra, dec, plx, e_plx, hp_mag)], wcs, scale) -> ([distance or None], gaia_matches)
//   match_sky_positions_seconds(the same arguments, repeats) -> median seconds of one matching
//   star_distance_cone_seconds(path, ra, dec, radius, repeats) -> median seconds of open, read, release
//   fetch_field_star_distances(wcs, width, height, **scene options) -> (gaia rows, hipparcos rows, seconds)
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>
#include <vector>

#include "base/path_display.hpp"
#include "base/result.hpp"
#include "core/catalog/star_distance_catalog.hpp"
#include "parallax/field/field_cache.hpp"
#include "parallax/field/online_star_distances.hpp"
#include "parallax/field/sky_cones.hpp"
#include "parallax/field/sky_matching.hpp"
#include "parallax/field/star_distance_source.hpp"
#include "python/binding/converters.hpp"
#include "python/parallax/parallax_errors.hpp"
#include "python/parallax/parallax_options_parsing.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/binding/to_python.hpp"
#include "python/core/wcs_classes.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;

// Turns an optional tuple field into std::optional: None gives nullopt without calling the
// converter, and another object goes through convert, whose error VANTU_TRY passes on. Value is
// deduced from the converter, so to_f64 gives an optional double and to_f32 an optional float. The
// three row readers below share it.
template <class Value>
PyResult<std::optional<Value>> optional_of(PyObject* object, PyResult<Value> (*convert)(PyObject*)) {
    if (object == Py_None) return std::nullopt;
    return VANTU_TRY(convert(object));
}

// Opens the catalog anew for each call that needs it, so no handle is kept between Python calls. A
// path that cannot be converted fails in to_path. An open that fails becomes a ValueError carrying
// the catalog's own text, which lets a test check the wording of a fault.
PyResult<core::catalog::StarDistanceCatalog> open_catalog(PyObject* path_object) {
    const auto path = VANTU_TRY(python::to_path(path_object));
    auto catalog = core::catalog::open_star_distance_catalog(path);
    if (!catalog) return python::py_error(python::ErrorKind::value, catalog.error().text);
    // The move has to be written out: *catalog is a part of the local and not the local itself, so
    // a plain return would copy the catalog.
    return std::move(*catalog);
}

// Registered with METH_O, so the second parameter is the path object itself and not an argument
// tuple.
PyResult<PyObject*> star_distance_catalog(PyObject*, PyObject* path) {
    const auto catalog = VANTU_TRY(open_catalog(path));
    return python::to_python(std::tuple(catalog.band_count(), catalog.depth(), catalog.label()));
}

// Reads one cone and gives a tuple for each row. The catalog is a local that lives until the rows
// have been converted, and is closed on return.
PyResult<PyObject*> star_distance_cone(PyObject*, PyObject* args) {
    PyObject* path;
    double ra, dec, radius;
    // "O" lends a reference that the argument tuple keeps alive during the call, so path is not
    // released here.
    if (!PyArg_ParseTuple(args, "Oddd", &path, &ra, &dec, &radius)) return python::fetched_py_error();
    const auto catalog = VANTU_TRY(open_catalog(path));
    return python::to_python_list(core::catalog::read_star_distance_cone(catalog, ra, dec, radius),
                                  [](const core::catalog::StarDistanceRow& row) {
                                      return python::to_python(
                                          std::tuple(row.distance_pc, row.ra, row.dec, row.g, row.hipparcos));
                                  });
}

// Gives four fields of a Gaia row. The parallax and its error are left out, so these tuples have a
// different shape from the six-field ones that gaia_row reads.
PyResult<PyObject*> gaia_rows_to_python(const std::vector<sources::GaiaDistanceStar>& rows) {
    return python::to_python_list(rows, [](const sources::GaiaDistanceStar& s) {
        return python::to_python(std::tuple(s.ra, s.dec, s.g, s.r_med_geo));
    });
}

// Gives the same five fields in the same order that hipparcos_row reads, so rows from
// field_rows_from_catalog can be passed on to match_sky_positions unchanged. The proper motions
// are not part of the tuple.
PyResult<PyObject*> hipparcos_rows_to_python(const std::vector<sources::HipparcosStar>& rows) {
    return python::to_python_list(rows, [](const sources::HipparcosStar& s) {
        return python::to_python(std::tuple(s.ra, s.dec, s.parallax, s.parallax_error, s.hp_mag));
    });
}

// Runs the cone read and the split into Gaia and Hipparcos rows in one call, so a test sees the
// rows that a field gets from a catalog file without any download step.
PyResult<PyObject*> field_rows_from_catalog(PyObject*, PyObject* args) {
    PyObject* path;
    double ra, dec, radius;
    // Has to stay a float, because "f" in the format writes a float through this pointer. Changing
    // one without the other would corrupt the value.
    float max_mag;
    if (!PyArg_ParseTuple(args, "Odddf", &path, &ra, &dec, &radius, &max_mag)) return python::fetched_py_error();
    const auto catalog = VANTU_TRY(open_catalog(path));
    const parallax::FieldStarDistances field =
        parallax::field_rows_from_catalog(core::catalog::read_star_distance_cone(catalog, ra, dec, radius), max_mag);
    // Each list is owned by a PyRef as soon as it exists. If the Hipparcos conversion below fails,
    // the early return then releases the Gaia list instead of leaking it.
    python::PyRef gaia = python::PyRef::steal(VANTU_TRY(gaia_rows_to_python(field.gaia)));
    python::PyRef hipparcos = python::PyRef::steal(VANTU_TRY(hipparcos_rows_to_python(field.hipparcos)));
    // PyTuple_Pack takes its own references, so the two PyRefs can still drop theirs at the end of
    // the function.
    return python::checked_new(PyTuple_Pack(2, gaia.get(), hipparcos.get()));
}

// Serves both as the direct converter in image_sky_cone and as the element converter in
// field_cone_grid, which keeps the two results in the same (ra, dec, radius) form.
PyResult<PyObject*> cone_to_python(const parallax::SkyCone& cone) {
    return python::to_python(std::tuple(cone.ra, cone.dec, cone.radius));
}

// Reads the (wcs, width, height) arguments that three entries share. The tuple holds a copy of the
// Wcs, not a pointer into the Python object, so callers can bind its parts and use them for the
// rest of the call. An object that is not a WCS fails in downcast_wcs.
PyResult<std::tuple<core::Wcs, std::size_t, std::size_t>> image_arguments(PyObject* args) {
    PyObject* wcs;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "Onn", &wcs, &width, &height)) return python::fetched_py_error();
    return std::tuple(*VANTU_TRY(python::downcast_wcs(wcs)), std::size_t(width), std::size_t(height));
}

PyResult<PyObject*> image_sky_cone(PyObject*, PyObject* args) {
    const auto [wcs, width, height] = VANTU_TRY(image_arguments(args));
    return cone_to_python(parallax::image_sky_cone(wcs, width, height));
}

PyResult<PyObject*> field_cone_grid(PyObject*, PyObject* args) {
    const auto [wcs, width, height] = VANTU_TRY(image_arguments(args));
    return python::to_python_list(parallax::field_cone_grid(wcs, width, height), cone_to_python);
}

PyResult<PyObject*> gaia_cache_names(PyObject*, PyObject* args) {
    parallax::SkyCone cone;
    float max_mag;
    // The inner brackets demand a nested sequence of three numbers: ((10.0, 20.0, 0.5), 18.0)
    // parses, while four flat numbers raise a TypeError.
    if (!PyArg_ParseTuple(args, "(ddd)f", &cone.ra, &cone.dec, &cone.radius, &max_mag)) return python::fetched_py_error();
    // The two Gaia names depend on the cone and the magnitude limit, the Hipparcos name on the
    // cone alone. Asking for the same cone with limits 16 and 18 therefore gives the same third
    // name.
    return python::to_python(std::tuple(parallax::gaia_field_file_name(cone, max_mag),
                                        parallax::gaia_cone_file_name(cone, max_mag),
                                        parallax::hipparcos_file_name(cone)));
}

PyResult<PyObject*> default_gaia_cache_dir(PyObject*, PyObject*) {
    return python::to_python(base::display_path(parallax::default_gaia_cache_dir()));
}

// Reads (ra, dec, pmra, pmdec), the part of a Hipparcos row that the epoch step is tested with. A
// motion of None stays an empty optional, so a test can also pass a star without a known proper
// motion.
PyResult<sources::HipparcosStar> moving_row(PyObject* item) {
    PyObject *pmra, *pmdec;
    // The braces initialise the fields that the tuple does not carry, so the row holds no
    // indeterminate values.
    sources::HipparcosStar row{};
    if (!PyArg_ParseTuple(item, "ddOO", &row.ra, &row.dec, &pmra, &pmdec)) return python::fetched_py_error();
    row.pmra = VANTU_TRY(optional_of(pmra, python::to_f64));
    row.pmdec = VANTU_TRY(optional_of(pmdec, python::to_f64));
    return row;
}

// The step changes the rows in place, so they are held in a non-const local and read back after
// the call. Python's own list is left as it was.
PyResult<PyObject*> move_hipparcos_to_gaia_epoch(PyObject*, PyObject* list) {
    auto rows = VANTU_TRY(python::to_list(moving_row)(list));
    parallax::move_hipparcos_to_gaia_epoch(rows);
    return python::to_python_list(rows, [](const sources::HipparcosStar& row) {
        return python::to_python(std::tuple(row.ra, row.dec));
    });
}

PyResult<stars::PeakStar> detected_star(PyObject* item) {
    stars::PeakStar star;
    // "I" writes an unsigned int, so the area is parsed into a local of that type and then
    // assigned to the field, whatever integer type the field has.
    unsigned int area;
    if (!PyArg_ParseTuple(item, "ddI", &star.x, &star.y, &area)) return python::fetched_py_error();
    star.area = area;
    return star;
}

// The last three fields are parsed as plain objects because each may be None, which the "d" and
// "f" formats would reject. The position and g are required numbers.
PyResult<sources::GaiaDistanceStar> gaia_row(PyObject* item) {
    PyObject *parallax, *error, *distance;
    sources::GaiaDistanceStar row{};
    if (!PyArg_ParseTuple(item, "ddfOOO", &row.ra, &row.dec, &row.g, &parallax, &error, &distance))
        return python::fetched_py_error();
    row.parallax = VANTU_TRY(optional_of(parallax, python::to_f64));
    row.parallax_error = VANTU_TRY(optional_of(error, python::to_f64));
    row.r_med_geo = VANTU_TRY(optional_of(distance, python::to_f64));
    return row;
}

PyResult<sources::HipparcosStar> hipparcos_row(PyObject* item) {
    PyObject *parallax, *error, *magnitude;
    sources::HipparcosStar row{};
    if (!PyArg_ParseTuple(item, "ddOOO", &row.ra, &row.dec, &parallax, &error, &magnitude))
        return python::fetched_py_error();
    row.parallax = VANTU_TRY(optional_of(parallax, python::to_f64));
    row.parallax_error = VANTU_TRY(optional_of(error, python::to_f64));
    // The magnitude goes through to_f32 while the parallax and its error go through to_f64, so it
    // is rounded to single precision before matching, as it would be in a float column.
    row.hp_mag = VANTU_TRY(optional_of(magnitude, python::to_f32));
    return row;
}

PyResult<PyObject*> match_sky_positions(PyObject*, PyObject* args) {
    PyObject *stars_list, *gaia_list, *hipparcos_list, *wcs;
    double scale;
    if (!PyArg_ParseTuple(args, "OOOOd", &stars_list, &gaia_list, &hipparcos_list, &wcs, &scale))
        return python::fetched_py_error();
    const auto detected = VANTU_TRY(python::to_list(detected_star)(stars_list));
    const auto gaia = VANTU_TRY(python::to_list(gaia_row)(gaia_list));
    const auto hipparcos = VANTU_TRY(python::to_list(hipparcos_row)(hipparcos_list));
    // The three lists have been converted by now, so a malformed row is reported before a wrong
    // WCS object is.
    const parallax::SkyMatches matches =
        parallax::match_sky_positions(detected, gaia, hipparcos, *VANTU_TRY(python::downcast_wcs(wcs)), scale);
    // Only the distance of each matched star is passed on. A star without one keeps its place in
    // the list as None, so positions in the result still follow matches.stars.
    std::vector<std::optional<double>> distances;
    for (const parallax::MatchedStar& star : matches.stars) distances.push_back(star.distance);
    return python::to_python(std::tuple(distances, matches.gaia_matches));
}

PyResult<PyObject*> match_sky_positions_seconds(PyObject*, PyObject* args) {
    PyObject *stars_list, *gaia_list, *hipparcos_list, *wcs_object;
    double scale;
    int repeats;
    if (!PyArg_ParseTuple(args, "OOOOdi", &stars_list, &gaia_list, &hipparcos_list, &wcs_object, &scale, &repeats) ||
        repeats < 1)
        return python::fetched_py_error();
    // All conversions and the copy of the WCS are made once, ahead of the timed lambda, so the
    // median covers the matching and not the reading of Python objects.
    const auto detected = VANTU_TRY(python::to_list(detected_star)(stars_list));
    const auto gaia = VANTU_TRY(python::to_list(gaia_row)(gaia_list));
    const auto hipparcos = VANTU_TRY(python::to_list(hipparcos_row)(hipparcos_list));
    const core::Wcs wcs = *VANTU_TRY(python::downcast_wcs(wcs_object));
    return python::to_python(median_seconds(
        [&] { (void)parallax::match_sky_positions(detected, gaia, hipparcos, wcs, scale); }, repeats));
}

// Times the whole open, read and release cycle. The path is converted outside the lambda, so
// Python work does not count.
PyResult<PyObject*> star_distance_cone_seconds(PyObject*, PyObject* args) {
    PyObject* path_object;
    double ra, dec, radius;
    int repeats;
    if (!PyArg_ParseTuple(args, "Odddi", &path_object, &ra, &dec, &radius, &repeats) || repeats < 1)
        return python::fetched_py_error();
    const auto path = VANTU_TRY(python::to_path(path_object));
    return python::to_python(median_seconds(
        [&] {
            // The catalog lives in the scope of the if, so it is released inside the lambda and
            // its release is part of the measured time. A failed open skips the read and raises
            // nothing; use star_distance_catalog to see the fault.
            if (auto catalog = core::catalog::open_star_distance_catalog(path))
                (void)core::catalog::read_star_distance_cone(*catalog, ra, dec, radius);
        },
        repeats));
}

// A cancel poll that answers false each time, so a fetch given this poll ends by finishing or by
// its own error and not by cancellation.
struct NeverStop final : base::CancelPoll {
    bool should_stop() override { return false; }
};

PyResult<PyObject*> fetch_field_star_distances(PyObject*, PyObject* args, PyObject* kwargs) {
    // The positional tuple holds just the three image arguments; the scene options arrive
    // separately in kwargs.
    const auto [wcs, width, height] = VANTU_TRY(image_arguments(args));
    // CPython passes a null kwargs when the caller gives no keywords, so an empty dict stands in
    // for it. Otherwise the parser gets a copy, and what it does to the dict cannot reach the
    // caller's.
    python::PyRef options_dict = python::PyRef::steal(kwargs != nullptr ? PyDict_Copy(kwargs) : PyDict_New());
    const parallax::ParallaxOptions options = VANTU_TRY(python::parse_parallax_options(options_dict.get()));
    NeverStop cancel;
    // The clock starts after the options are parsed and is read before the error check, so seconds
    // covers the fetch alone. This is the wall time of a single run, not a median as in the other
    // timing entries.
    const auto start = std::chrono::steady_clock::now();
    auto field = parallax::fetch_star_distances(options.scene, wcs, width, height, nullptr, cancel);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!field) return std::unexpected(python::parallax_error_to_exception(field.error()));
    // Returns the number of rows in each list, not the rows.
    return python::to_python(std::tuple(field->gaia.size(), field->hipparcos.size(), seconds));
}

// Adapts a function returning PyResult to the plain function pointer that the method table needs.
// Such a pointer cannot carry captured state, so Impl is a template argument and each instance is
// a function of its own. noexcept marks the border to C code, which no C++ exception may cross.
template <auto Impl>
PyObject* entry(PyObject* self, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(self, args); });
}

// The flag of each row must agree with how its function reads the second parameter: METH_O passes
// the object itself, METH_VARARGS a tuple for PyArg_ParseTuple, METH_NOARGS a null pointer. The
// table has static storage because Python keeps pointers to its rows after registration. The row
// of nulls ends the table and must stay last.
PyMethodDef methods[] = {
    {"star_distance_catalog", entry<star_distance_catalog>, METH_O, nullptr},
    {"star_distance_cone", entry<star_distance_cone>, METH_VARARGS, nullptr},
    {"field_rows_from_catalog", entry<field_rows_from_catalog>, METH_VARARGS, nullptr},
    {"image_sky_cone", entry<image_sky_cone>, METH_VARARGS, nullptr},
    {"field_cone_grid", entry<field_cone_grid>, METH_VARARGS, nullptr},
    {"gaia_cache_names", entry<gaia_cache_names>, METH_VARARGS, nullptr},
    {"default_gaia_cache_dir", entry<default_gaia_cache_dir>, METH_NOARGS, nullptr},
    {"move_hipparcos_to_gaia_epoch", entry<move_hipparcos_to_gaia_epoch>, METH_O, nullptr},
    {"match_sky_positions", entry<match_sky_positions>, METH_VARARGS, nullptr},
    {"match_sky_positions_seconds", entry<match_sky_positions_seconds>, METH_VARARGS, nullptr},
    {"star_distance_cone_seconds", entry<star_distance_cone_seconds>, METH_VARARGS, nullptr},
    {"fetch_field_star_distances", python::keywords_method<fetch_field_star_distances>(),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0 on success and -1 with a Python exception set, so the module's setup has to check the
// result.
int register_parallax_field_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
