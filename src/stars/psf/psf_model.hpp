#pragma once

// The elliptical, rotated PSF models fitted to measured stars, over the parameter vector
// (A, B, x0, y0, wx, wy, theta): amplitude above the background, background, centre offset
// from the fit centre, the two widths along the rotated axes and the rotation from the x axis.

#include <cstddef>

namespace vantu::stars {

enum class PsfModel { gaussian, moffat4 };

inline constexpr std::size_t psf_parameter_count = 7;

// The model value at the sample offset (dx, dy) from the fit centre.
double gaussian_psf_value(double dx, double dy, const double* params);
double moffat4_psf_value(double dx, double dy, const double* params);

// The seven partial derivatives of the value, in parameter order.
void gaussian_psf_jacobian(double dx, double dy, const double* params, double* gradient);
void moffat4_psf_jacobian(double dx, double dy, const double* params, double* gradient);

// The rotation's cosine and sine, computed once per parameter vector by the fit.
struct PsfRotation {
    double c, s;
};
PsfRotation psf_rotation(const double* params);

// The FWHM of a circular profile of width w.
double gaussian_psf_fwhm(double width);
double moffat4_psf_fwhm(double width);

}  // namespace vantu::stars
