#include "stars/psf/psf_model.hpp"

#include <cmath>

namespace vantu::stars {
namespace {

struct Rotated {
    double u, v, c, s;
};

Rotated rotate(double dx, double dy, const double* p, PsfRotation rotation) {
    const double c = rotation.c, s = rotation.s;
    const double ox = dx - p[2], oy = dy - p[3];
    return {c * ox + s * oy, c * oy - s * ox, c, s};
}

// The derivatives shared by both models once the common factor (A e, or 8 A q^-5) is known.
void shape_derivatives(const Rotated& r, double wx, double wy, double factor, double* gradient) {
    const double wx2 = wx * wx, wy2 = wy * wy;
    gradient[2] = factor * (r.c * r.u / wx2 - r.s * r.v / wy2);
    gradient[3] = factor * (r.s * r.u / wx2 + r.c * r.v / wy2);
    gradient[4] = factor * (r.u * r.u) / (wx2 * wx);
    gradient[5] = factor * (r.v * r.v) / (wy2 * wy);
    gradient[6] = factor * r.u * r.v * (1.0 / wy2 - 1.0 / wx2);
}

double gaussian_exponential(const Rotated& r, double wx, double wy) {
    return std::exp(-((r.u * r.u) / (2.0 * wx * wx) + (r.v * r.v) / (2.0 * wy * wy)));
}

double moffat_base(const Rotated& r, double wx, double wy) {
    return 1.0 + (r.u * r.u) / (wx * wx) + (r.v * r.v) / (wy * wy);
}

// q^4, by multiplication.
double fourth_power(double q) {
    const double q2 = q * q;
    return q2 * q2;
}

constexpr double gaussian_fwhm_factor = 1.1774100225154747;  // sqrt(2 ln 2)
constexpr double moffat4_fwhm_factor = 0.43497944204608224;  // sqrt(2^(1/4) - 1)

}  // namespace

PsfRotation psf_rotation(const double* params) { return {std::cos(params[6]), std::sin(params[6])}; }

double gaussian_psf_value(double dx, double dy, const double* p, PsfRotation rotation) {
    return p[0] * gaussian_exponential(rotate(dx, dy, p, rotation), p[4], p[5]) + p[1];
}

double moffat4_psf_value(double dx, double dy, const double* p, PsfRotation rotation) {
    return p[0] / fourth_power(moffat_base(rotate(dx, dy, p, rotation), p[4], p[5])) + p[1];
}

double gaussian_psf_value_and_jacobian(double dx, double dy, const double* p, PsfRotation rotation,
                                       double* gradient) {
    const Rotated r = rotate(dx, dy, p, rotation);
    const double e = gaussian_exponential(r, p[4], p[5]);
    gradient[0] = e;
    gradient[1] = 1.0;
    shape_derivatives(r, p[4], p[5], p[0] * e, gradient);
    return p[0] * e + p[1];
}

double moffat4_psf_value_and_jacobian(double dx, double dy, const double* p, PsfRotation rotation,
                                      double* gradient) {
    const Rotated r = rotate(dx, dy, p, rotation);
    const double q = moffat_base(r, p[4], p[5]);
    const double q4 = fourth_power(q);
    gradient[0] = 1.0 / q4;
    gradient[1] = 1.0;
    shape_derivatives(r, p[4], p[5], 8.0 * p[0] / (q4 * q), gradient);
    return p[0] / q4 + p[1];
}

double gaussian_psf_value(double dx, double dy, const double* p) {
    return gaussian_psf_value(dx, dy, p, psf_rotation(p));
}

double moffat4_psf_value(double dx, double dy, const double* p) {
    return moffat4_psf_value(dx, dy, p, psf_rotation(p));
}

void gaussian_psf_jacobian(double dx, double dy, const double* p, double* gradient) {
    gaussian_psf_value_and_jacobian(dx, dy, p, psf_rotation(p), gradient);
}

void moffat4_psf_jacobian(double dx, double dy, const double* p, double* gradient) {
    moffat4_psf_value_and_jacobian(dx, dy, p, psf_rotation(p), gradient);
}

double gaussian_psf_fwhm(double width) { return 2.0 * gaussian_fwhm_factor * width; }
double moffat4_psf_fwhm(double width) { return 2.0 * moffat4_fwhm_factor * width; }

}  // namespace vantu::stars
