#pragma once

// CIE L*a*b* samples to RGB of the image's working space.

#include <array>

#include "xisf/xisf_image_children.hpp"
#include "xisf/xisf_image_element.hpp"
#include "xisf/xisf_samples.hpp"

namespace vantu::xisf {

// The working space of an image without an RGBWorkingSpace element.
RgbWorkingSpace default_working_space();

// Converts the three planes in place; the samples' range is the image's bounds, else the
// integer format's full range (floating-point samples need bounds).
XisfResult<void> convert_cielab_image(SampleBuffer& samples, const XisfImageHeader& image);

// One normalised L, a, b triple (each in [0, 1]) to companded R, G, B in [0, 1].
std::array<double, 3> lab_to_rgb(const Matrix3& xyz_to_rgb, const WorkingSpaceGamma& gamma, double L, double a,
                                 double b);

}  // namespace vantu::xisf
