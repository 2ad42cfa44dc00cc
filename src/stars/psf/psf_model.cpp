/*
 * Evaluates the two PSF models and their gradients one sample at a time, handing the shared
 * formulas the cosine and sine of the angle in params[6]. Each call works out the rotation afresh,
 * so a loop over many samples does better to call psf_rotation once and use the formulas directly.
 */
#include "stars/psf/psf_model.hpp"

#include <cmath>

#include "stars/psf/psf_model_formulas.hpp"

namespace vantu::stars {
namespace {

constexpr double gaussian_fwhm_factor = 1.1774100225154747;  // sqrt(2 ln 2)
// The offset, in widths, at which (1 + t^2)^-4 falls to one half.
constexpr double moffat4_fwhm_factor = 0.43497944204608224;  // sqrt(2^(1/4) - 1)

}  // namespace

PsfRotation psf_rotation(const double* params) { return {std::cos(params[6]), std::sin(params[6])}; }

double gaussian_psf_value(double dx, double dy, const double* p) {
    return psf_formulas::gaussian_value(dx, dy, p, psf_rotation(p));
}

double moffat4_psf_value(double dx, double dy, const double* p) {
    return psf_formulas::moffat4_value(dx, dy, p, psf_rotation(p));
}

void gaussian_psf_jacobian(double dx, double dy, const double* p, double* gradient) {
    // The value is discarded; gradient needs room for seven doubles.
    psf_formulas::gaussian_value_and_jacobian(dx, dy, p, psf_rotation(p), gradient);
}

void moffat4_psf_jacobian(double dx, double dy, const double* p, double* gradient) {
    psf_formulas::moffat4_value_and_jacobian(dx, dy, p, psf_rotation(p), gradient);
}

// The factor gives the half width, hence the doubling: a width of 2 gives about 4.71.
double gaussian_psf_fwhm(double width) { return 2.0 * gaussian_fwhm_factor * width; }
double moffat4_psf_fwhm(double width) { return 2.0 * moffat4_fwhm_factor * width; }

}  // namespace vantu::stars
