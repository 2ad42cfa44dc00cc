#pragma once

// The PSF model formulas, inline so the fit's sample loops can vectorise them; the functions of
// psf_model.hpp are these same formulas.

#include <cmath>

#include "stars/psf/psf_model.hpp"

namespace vantu::stars::psf_formulas {

// T is double, or a GCC vector of doubles that evaluates several samples lane by lane with
// the same operations.
template <class T>
struct Rotated {
    T u, v;
    double c, s;
};

template <class T>
inline Rotated<T> rotate(T dx, T dy, const double* p, PsfRotation rotation) {
    const double c = rotation.c, s = rotation.s;
    const T ox = dx - p[2], oy = dy - p[3];
    return {c * ox + s * oy, c * oy - s * ox, c, s};
}

// The derivatives shared by both models once the common factor (A e, or 8 A q^-5) is known.
template <class T>
inline void shape_derivatives(const Rotated<T>& r, double wx, double wy, T factor, T* gradient) {
    const double wx2 = wx * wx, wy2 = wy * wy;
    gradient[2] = factor * (r.c * r.u / wx2 - r.s * r.v / wy2);
    gradient[3] = factor * (r.s * r.u / wx2 + r.c * r.v / wy2);
    gradient[4] = factor * (r.u * r.u) / (wx2 * wx);
    gradient[5] = factor * (r.v * r.v) / (wy2 * wy);
    gradient[6] = factor * r.u * r.v * (1.0 / wy2 - 1.0 / wx2);
}

inline double gaussian_exponential(const Rotated<double>& r, double wx, double wy) {
    return std::exp(-((r.u * r.u) / (2.0 * wx * wx) + (r.v * r.v) / (2.0 * wy * wy)));
}

template <class T>
inline T moffat_base(const Rotated<T>& r, double wx, double wy) {
    return 1.0 + (r.u * r.u) / (wx * wx) + (r.v * r.v) / (wy * wy);
}

// q^4, by multiplication.
template <class T>
inline T fourth_power(T q) {
    const T q2 = q * q;
    return q2 * q2;
}

inline double gaussian_value(double dx, double dy, const double* p, PsfRotation rotation) {
    return p[0] * gaussian_exponential(rotate(dx, dy, p, rotation), p[4], p[5]) + p[1];
}

template <class T>
inline T moffat4_value(T dx, T dy, const double* p, PsfRotation rotation) {
    return p[0] / fourth_power(moffat_base(rotate(dx, dy, p, rotation), p[4], p[5])) + p[1];
}

// The Gaussian's value and Jacobian at r once its exponential e there is known.
inline double gaussian_value_and_jacobian_at(const Rotated<double>& r, double e, const double* p, double* gradient) {
    gradient[0] = e;
    gradient[1] = 1.0;
    shape_derivatives(r, p[4], p[5], p[0] * e, gradient);
    return p[0] * e + p[1];
}

inline double gaussian_value_and_jacobian(double dx, double dy, const double* p, PsfRotation rotation,
                                          double* gradient) {
    const Rotated<double> r = rotate(dx, dy, p, rotation);
    return gaussian_value_and_jacobian_at(r, gaussian_exponential(r, p[4], p[5]), p, gradient);
}

template <class T>
inline T moffat4_value_and_jacobian(T dx, T dy, const double* p, PsfRotation rotation, T* gradient) {
    const Rotated<T> r = rotate(dx, dy, p, rotation);
    const T q = moffat_base(r, p[4], p[5]);
    const T q4 = fourth_power(q);
    gradient[0] = 1.0 / q4;
    gradient[1] = T{} + 1.0;
    shape_derivatives(r, p[4], p[5], 8.0 * p[0] / (q4 * q), gradient);
    return p[0] / q4 + p[1];
}

}  // namespace vantu::stars::psf_formulas
