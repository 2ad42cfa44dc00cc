/*
 * Copies the results of preparing and fitting a film out of engine structs into nested Python
 * dicts. film_summary_dict fills the outer dict and calls fit_dict for the camera part, which
 * calls fit_stop_dict once per tour stop. Each level holds its dict in a PyRef until it is
 * complete, so an error on the way drops what was built.
 */
#include "python/parallax/parallax_summary.hpp"

#include <vector>

#include "base/result.hpp"
#include "python/binding/py_ref.hpp"
#include "python/binding/result_helpers.hpp"

namespace vantu::python {
namespace {

// Both pairs have the asked value first and the used value second, the same order as in fit_dict.
PyResult<PyObject*> fit_stop_dict(const parallax::StopFit& stop) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_f64_pair(dict.get(), "zoom", {stop.zoom_asked, stop.zoom_used}));
    VANTU_TRY(dict_set_f64_pair(dict.get(), "pan", {stop.pan_asked, stop.pan_used}));
    return dict.release();
}

PyResult<PyObject*> fit_dict(const parallax::FitReport& fit) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_f64_pair(dict.get(), "zoom", {fit.zoom_asked, fit.zoom_used}));
    VANTU_TRY(dict_set_f64_pair(dict.get(), "pan", {fit.pan_asked, fit.pan_used}));
    VANTU_TRY(dict_set_f64_pair(dict.get(), "lead", {fit.lead_asked, fit.lead_used}));
    VANTU_TRY(dict_set_f64_pair(dict.get(), "truck", {fit.truck_asked, fit.truck_used}));
    std::vector<PyRef> stops;
    // fit_stop_dict returns an owned reference as a bare pointer, so it goes into a PyRef at once.
    // If a later stop fails, the vector releases those already made.
    for (const parallax::StopFit& stop : fit.stops) stops.push_back(PyRef::steal(VANTU_TRY(fit_stop_dict(stop))));
    VANTU_TRY(dict_set_object_list(dict.get(), "stops", std::move(stops)));
    VANTU_TRY(dict_set_inside(dict.get(), fit.inside));
    return dict.release();
}

}  // namespace

PyResult<PyObject*> film_summary_dict(const parallax::PreparationSummary& summary) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    PyObject* d = dict.get();
    VANTU_TRY(dict_set_u64(d, "detected_stars", summary.detected_stars));
    VANTU_TRY(dict_set_u64(d, "gaia_stars", summary.gaia_stars));
    VANTU_TRY(dict_set_u64(d, "hipparcos_stars", summary.hipparcos_stars));
    VANTU_TRY(dict_set_u64(d, "gaia_matches", summary.gaia_matches));
    VANTU_TRY(dict_set_u64(d, "with_distance", summary.with_distance));
    VANTU_TRY(dict_set_f64(d, "background_distance_pc", summary.background_distance_pc));
    VANTU_TRY(dict_set_str(d, "background_basis", summary.background_basis));
    VANTU_TRY(dict_set_f64_pair(d, "background_focus", summary.background_focus));
    VANTU_TRY(dict_set_f64(d, "unmatched_distance_pc", summary.unmatched_distance_pc));
    VANTU_TRY(dict_set_u64(d, "flying_stars", summary.flying_stars));
    VANTU_TRY(dict_set_galaxies_lifted(d, summary.galaxies_lifted));
    VANTU_TRY(dict_set_dust_transmission(d, summary.dust_transmission));
    VANTU_TRY(dict_set_u64(d, "labelled_objects", summary.labelled_objects));
    PyObject* fit = VANTU_TRY(fit_dict(summary.fit));
    VANTU_TRY(dict_set_object(d, "fit", fit));
    // release() gives the caller the reference; before this point an early return would have
    // dropped the dict.
    return dict.release();
}

}  // namespace vantu::python
