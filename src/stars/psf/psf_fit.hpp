#pragma once

// Bounded Levenberg-Marquardt fit of a PSF model on a constant background to one star, over
// the frame's pixels in a square window around the star.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "stars/psf/psf_model.hpp"

namespace vantu::stars {

struct PsfFitSettings {
    double window = 32.0;  // full side of the sampled square, pixels
    std::optional<PsfModel> model;
};

struct PsfFit {
    std::array<double, psf_parameter_count> params{};  // widths as absolute values
    double r_squared = 0.0;
    double rms = 0.0;
    double fwhm = 0.0;  // from the mean of the two widths
    double eccentricity = 0.0;
    PsfModel model = PsfModel::gaussian;
};

// The star around (cx, cy) of a width x height frame; the box sides bound the centre offset
// and the widths, the background and the peak give the start values. No fit without a model
// or with fewer than 10 samples inside the frame.
std::optional<PsfFit> fit_psf_levenberg_marquardt(const PsfFitSettings& settings,
                                                  std::span<const std::uint16_t> frame, std::size_t width,
                                                  std::size_t height, double cx, double cy, double box_width,
                                                  double box_height, double background, double peak);

// Solves h x = b in place by LU decomposition with partial pivoting (the first element of
// largest magnitude; a column without a non-zero pivot stays unreduced). False when a
// diagonal element of the upper factor is zero.
bool solve_lu_7x7(std::array<double, 49>& h, std::array<double, 7>& b);

}  // namespace vantu::stars
