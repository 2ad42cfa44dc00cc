// Test-only entries of the observation geometry, for comparison against erfa and skyfield.
//   gmst_deg(t_ut1), mean_obliquity_deg(t_tt) -> float; precession_angles(t_tt) -> (ζ, z, θ) arcsec
//   sunlight_fraction(satellite_xyz, sun_xyz) -> float
//   sun_j2000(instant) -> (x, y, z) metres, with the built-in tables
//   observe_position(teme_xyz, instant, observer_xyz) -> (time_unix, ra, dec, elevation, range_km,
//       sunlight) or None, with the built-in tables and no pixel
#include <Python.h>

#include <limits>

#include "core/wcs/wcs.hpp"
#include "satellites/toolkit/time_table_text.hpp"
#include "satellites/tracks/earth_rotation.hpp"
#include "satellites/tracks/instant_frame.hpp"
#include "satellites/tracks/satellite_observation.hpp"
#include "satellites/tracks/sunlight_fraction.hpp"

namespace vantu::testing {
namespace {

using namespace satellites::tracks;

// Takes a tuple of exactly three numbers. On false a Python exception is set and out may be partly
// written, so callers must return null without using it.
bool vector_of(PyObject* object, Vector3& out) {
    return PyArg_ParseTuple(object, "ddd", &out[0], &out[1], &out[2]) != 0;
}

PyObject* vector_tuple(const Vector3& v) { return Py_BuildValue("(ddd)", v[0], v[1], v[2]); }

// A float-to-float function of the geometry.
template <double (*Function)(double)>
PyObject* float_function(PyObject*, PyObject* t) {
    // A failed conversion returns -1.0, which is also a legal input, so only PyErr_Occurred tells
    // the two apart.
    const double value = PyFloat_AsDouble(t);
    if (PyErr_Occurred()) return nullptr;
    // Function is a template argument, so float_function<gmst_deg> is an ordinary function pointer
    // that the method table can hold.
    return PyFloat_FromDouble(Function(value));
}

// METH_O passes the argument itself, not a tuple. The three angles come back together, which is
// why this entry cannot go through float_function.
PyObject* precession(PyObject*, PyObject* t) {
    const double value = PyFloat_AsDouble(t);
    if (PyErr_Occurred()) return nullptr;
    const PrecessionAngles a = precession_angles(value);
    return Py_BuildValue("(ddd)", a.zeta_a, a.z_a, a.theta_a);
}

PyObject* sunlight(PyObject*, PyObject* args) {
    PyObject *satellite_object, *sun_object;
    Vector3 satellite, sun;
    // The chain stops at the first step that fails, and that step has set the exception, so one
    // null return serves all three.
    if (!PyArg_ParseTuple(args, "OO", &satellite_object, &sun_object) || !vector_of(satellite_object, satellite) ||
        !vector_of(sun_object, sun))
        return nullptr;
    return PyFloat_FromDouble(sunlight_fraction(satellite, sun));
}

PyObject* sun(PyObject*, PyObject* instant) {
    // An instant of -1 is valid and equals the error return, hence the separate check below; an
    // integer too large for long long raises OverflowError.
    const long long t = PyLong_AsLongLong(instant);
    if (PyErr_Occurred()) return nullptr;
    // The temporary frame lives until the end of this statement, and vector_tuple has copied its
    // three numbers into Python floats by then.
    return vector_tuple(instant_frame(t, satellites::toolkit::builtin_time_tables()).sun_j2000);
}

PyObject* observe_position(PyObject*, PyObject* args) {
    PyObject *teme_object, *observer_object;
    long long t = 0;
    Vector3 teme, observer;
    if (!PyArg_ParseTuple(args, "OLO", &teme_object, &t, &observer_object) || !vector_of(teme_object, teme) ||
        !vector_of(observer_object, observer))
        return nullptr;
    const InstantFrame frame = instant_frame(t, satellites::toolkit::builtin_time_tables());
    // The call needs a Wcs although this entry reports no pixel, so it gets a default-constructed
    // one, with infinity as the last argument.
    const auto sample = observe_satellite_sample(teme, frame, observer_site(observer), core::Wcs{},
                                                 std::numeric_limits<double>::infinity());
    // An empty sample is an ordinary answer, not an error, so None is returned with no exception
    // set.
    if (!sample) Py_RETURN_NONE;
    // Py_BuildValue is variadic and reads a double for each d; a field changed to an integer type
    // would need another format letter.
    return Py_BuildValue("(dddddd)", sample->time_unix, sample->ra_deg, sample->dec_deg, sample->elevation_deg,
                         sample->range_km, sample->sunlight_fraction);
}

PyMethodDef methods[] = {
    {"gmst_deg", float_function<gmst_deg>, METH_O, nullptr},
    {"mean_obliquity_deg", float_function<mean_obliquity_deg>, METH_O, nullptr},
    {"precession_angles", precession, METH_O, nullptr},
    {"sunlight_fraction", sunlight, METH_VARARGS, nullptr},
    {"sun_j2000", sun, METH_O, nullptr},
    {"observe_position", observe_position, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_tracks_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
