// The steps of colour calibration that no public entry shows on their own. Rows are tuples
// (ra, dec, pmra, pmdec, g, bp_rp, ruwe) with None for a missing value; stars are (x, y, g).
//   propagate_proper_motion(row, years) -> (ra, dec)
//   project_calibration_stars(rows, crval, crpix, cd, width, height, years)
//       -> [(x, y, usable, g)]
//   select_isolated_stars(stars, radius) -> indices of the isolated stars
//   fit_color_line(stars, channel, min_fit_stars) -> (intercept, slope, scatter, stars, flags)
//       stars are (bp_rp, red, green, blue), channel "red" or "blue"; refusals raise
//       ValueError with the StackError's display text; flags mark the stars of the final fit.
//   measure_aperture_photometry(image, x, y, (r, inner, outer, sigma)) -> (R, G, B) or None
//       with the image's own channel maxima as saturation levels
#include <Python.h>

#include <optional>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/color_calibration/calibration_stars.hpp"
#include "stacking/color_calibration/color_line_fit.hpp"
#include "stacking/color_calibration/star_photometry.hpp"

namespace vantu::testing {
namespace {

using namespace vantu::python;

// Runs single steps of colour calibration on plain Python values. Tuples are turned into the
// stacking structs, the library step is called, and its result goes back as tuples or lists. A
// conversion failure returns before the step runs. The image entry takes a float32 array instead,
// and answers None when there is no measurement.
template <class Convert>
auto optional_of(Convert convert) {
    return [convert](PyObject* object) -> PyResult<std::optional<typename std::invoke_result_t<Convert, PyObject*>::value_type>> {
        // Only None maps to an empty optional. A value that fails to convert stays an error and is
        // not treated as missing.
        if (object == Py_None) return std::nullopt;
        return std::optional(VANTU_TRY(convert(object)));
    };
}

PyResult<stacking::GaiaColorRow> to_row(PyObject* object) {
    // The type and size check must come first, because PyTuple_GET_ITEM checks neither. Lists of
    // seven items are refused as well.
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 7) return py_error(ErrorKind::type, "rows are 7-tuples");
    const auto item = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(object, i); };
    stacking::GaiaColorRow row;
    row.ra = VANTU_TRY(to_f64(item(0)));
    row.dec = VANTU_TRY(to_f64(item(1)));
    // The proper motions, bp_rp and ruwe go through optional_of, so None is kept as a missing
    // value; ra, dec and g go straight to the number converters.
    row.pmra = VANTU_TRY(optional_of(to_f64)(item(2)));
    row.pmdec = VANTU_TRY(optional_of(to_f64)(item(3)));
    row.g = VANTU_TRY(to_f32(item(4)));
    row.bp_rp = VANTU_TRY(optional_of(to_f32)(item(5)));
    row.ruwe = VANTU_TRY(optional_of(to_f32)(item(6)));
    return row;
}

PyResult<PyObject*> propagate_proper_motion(PyObject*, PyObject* args, PyObject*) {
    PyObject* row_object;
    double years;
    if (!PyArg_ParseTuple(args, "Od", &row_object, &years)) return fetched_py_error();
    const stacking::GaiaColorRow row = VANTU_TRY(to_row(row_object));
    const core::SkyPosition moved = stacking::propagate_proper_motion(row, years);
    return to_python(std::pair(moved.ra, moved.dec));
}

PyResult<PyObject*> project_calibration_stars(PyObject*, PyObject* args, PyObject*) {
    PyObject *rows_object, *crval, *crpix, *cd_object;
    unsigned long long width, height;
    double years;
    if (!PyArg_ParseTuple(args, "OOOOKKd", &rows_object, &crval, &crpix, &cd_object, &width, &height, &years))
        return fetched_py_error();
    const std::vector<stacking::GaiaColorRow> rows = VANTU_TRY(to_list(to_row)(rows_object));
    core::Wcs wcs;
    const auto [ra, dec] = VANTU_TRY(to_f64_pair(crval));
    const auto [x, y] = VANTU_TRY(to_f64_pair(crpix));
    const std::vector<double> cd = VANTU_TRY(to_list(to_f64)(cd_object));
    // to_list sets no length, so the count is checked before the four elements are indexed. They
    // are copied to wcs.cd in the order given.
    if (cd.size() != 4) return py_error(ErrorKind::value, "cd must have 4 elements");
    wcs.crval = {ra, dec};
    wcs.crpix = {x, y};
    wcs.cd = {cd[0], cd[1], cd[2], cd[3]};
    std::vector<std::tuple<double, double, bool, float>> placed;
    // usable is reported in the tuple and not used as a filter here, so a test can see stars that
    // the projection flagged.
    for (const auto& star : stacking::project_calibration_stars(rows, wcs, width, height, years))
        placed.emplace_back(star.x, star.y, star.usable, star.g);
    return to_python(placed);
}

PyResult<stacking::CalibrationStar> to_star(PyObject* object) {
    double x, y;
    float g;
    if (!PyArg_ParseTuple(object, "ddf", &x, &y, &g)) return fetched_py_error();
    // Initialised by position, so this depends on the field order of CalibrationStar. The 0.0f is
    // a filler that select_isolated_stars overwrites with the star's index.
    return stacking::CalibrationStar{true, 0.0f, x, y, g};
}

PyResult<PyObject*> select_isolated_stars(PyObject*, PyObject* args, PyObject*) {
    PyObject* stars_object;
    double radius;
    if (!PyArg_ParseTuple(args, "Od", &stars_object, &radius)) return fetched_py_error();
    std::vector<stacking::CalibrationStar> stars = VANTU_TRY(to_list(to_star)(stars_object));
    // Each star carries its index in bp_rp, which isolation ignores.
    for (std::size_t i = 0; i < stars.size(); ++i) stars[i].bp_rp = static_cast<float>(i);
    std::vector<std::uint64_t> kept;
    // Reads the index back from bp_rp: the third input star was given 2.0f and comes back as 2. A
    // float holds whole numbers exactly up to 16,777,216, which bounds the list length for which
    // this works.
    for (const auto& star : stacking::select_isolated_stars(stars, radius)) kept.push_back(std::uint64_t(star.bp_rp));
    return to_python(kept);
}

PyResult<stacking::MeasuredColorStar> to_measured(PyObject* object) {
    float bp_rp;
    double red, green, blue;
    if (!PyArg_ParseTuple(object, "fddd", &bp_rp, &red, &green, &blue)) return fetched_py_error();
    // The tuple supplies only the colour and the three channel values; the two zeros and 10.0f are
    // constants, the same for each star.
    return stacking::MeasuredColorStar{0.0, 0.0, {red, green, blue}, 10.0f, bp_rp};
}

PyResult<PyObject*> fit_color_line(PyObject*, PyObject* args, PyObject*) {
    PyObject* stars_object;
    const char* channel_name;
    unsigned long long min_fit_stars;
    if (!PyArg_ParseTuple(args, "OsK", &stars_object, &channel_name, &min_fit_stars)) return fetched_py_error();
    std::vector<stacking::MeasuredColorStar> stars = VANTU_TRY(to_list(to_measured)(stars_object));
    // Only the exact text "red" selects the red channel; any other name selects blue. The same
    // flag later decides which fit marks are read.
    const bool red = std::string_view(channel_name) == "red";
    // The first three settings are fixed, so a caller varies only the minimum star count. stars is
    // deliberately not const: the marks of the fit are read from it afterwards.
    const auto fit = stacking::fit_color_line(stars, {0.0f, 1.8f, 3.0, min_fit_stars},
                                              red ? stacking::FitChannel::red : stacking::FitChannel::blue);
    if (!fit) return py_error(ErrorKind::value, fit.error().display());
    // One flag for each input star, in input order, so stars left out of the fit show as false and
    // positions still match the caller's list.
    std::vector<bool> flags;
    for (const auto& star : stars) flags.push_back(red ? star.in_red_fit : star.in_blue_fit);
    return to_python(std::tuple(fit->intercept, fit->slope, fit->scatter, fit->stars, flags));
}

PyResult<PyObject*> measure_aperture_photometry(PyObject*, PyObject* args, PyObject*) {
    PyObject* array_object;
    double x, y, radius, inner, outer, sigma;
    // The inner parentheses unpack a nested sequence of exactly four numbers, so the aperture
    // settings come as one argument.
    if (!PyArg_ParseTuple(args, "Odd(dddd)", &array_object, &x, &y, &radius, &inner, &outer, &sigma))
        return fetched_py_error();
    F32ImageArray array = VANTU_TRY(extract_f32_image_arg(array_object));
    // array is moved into the image here and must not be used afterwards.
    const stacking::StackImage image = VANTU_TRY(borrow_ndarray_image(std::move(array)));
    // Three fluxes are read by index below, so any other channel count is refused before
    // measuring.
    if (image.channels() != 3) return py_error(ErrorKind::value, "three channels needed");
    const auto flux = stacking::measure_aperture_photometry(image, {x, y}, {radius, inner, outer, sigma},
                                                            stacking::channel_saturation_levels(image));
    // No measurement is a normal result and returns None; it raises nothing.
    if (!flux) Py_RETURN_NONE;
    return to_python(std::tuple((*flux)[0], (*flux)[1], (*flux)[2]));
}

// The implementations parse only the positional tuple; their keyword parameter is unnamed and
// unread.
PyMethodDef methods[] = {
    {"propagate_proper_motion", keywords_method<propagate_proper_motion>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"project_calibration_stars", keywords_method<project_calibration_stars>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"select_isolated_stars", keywords_method<select_isolated_stars>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"fit_color_line", keywords_method<fit_color_line>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"measure_aperture_photometry", keywords_method<measure_aperture_photometry>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Passes on the result of PyModule_AddFunctions: 0 on success, -1 with a Python exception set on
// failure.
int register_color_calibration_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
