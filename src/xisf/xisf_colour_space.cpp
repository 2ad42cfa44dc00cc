/*
 * Converts CIE L*a*b* planes to RGB in place. Each pixel is normalised by the image's sample
 * range, taken through XYZ and the inverse of the working space's primaries matrix to linear RGB,
 * companded, and scaled back to the same range. The range and matrix are worked out once per
 * image, before the pixel loop.
 */
#include "xisf/xisf_colour_space.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantu::xisf {

namespace {

Matrix3 inverse(const Matrix3& m) {
    const double det = determinant(m);
    if (std::fpclassify(det) != FP_NORMAL) throw std::logic_error("working spaces are validated when parsed");
    Matrix3 inv;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Adjugate: the cofactor of (c, r).
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            // The cyclic indices already carry the cofactor signs, so no separate sign factor is
            // needed. For r = 0, c = 1 this is m[2][1] * m[0][2] - m[2][2] * m[0][1].
            inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return inv;
}

double lab_inverse_f(double t) {
    constexpr double epsilon = 0.008856451679035631, kappa = 903.2962962962963;
    const double cube = t * t * t;
    // The two branches meet at t = 6/29, where both give about 0.008856. Below t = 16/116 the
    // result is negative; lab_to_rgb() clamps after the matrix step.
    return cube > epsilon ? cube : (116.0 * t - 16.0) / kappa;
}

// Encodes a linear value, which must not be negative because pow would give NaN. With gamma 2.2,
// 0.5 becomes about 0.73.
double compand(double c, const WorkingSpaceGamma& gamma) {
    if (gamma.kind == WorkingSpaceGamma::Kind::Value) return std::clamp(std::pow(c, 1.0 / gamma.value), 0.0, 1.0);
    const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 0.4166666666666667) - 0.055;
    return std::clamp(v, 0.0, 1.0);
}

std::optional<std::pair<double, double>> sample_range(const XisfImageHeader& image) {
    // Declared bounds win over the format's range, for integer samples too.
    if (image.bounds) return image.bounds;
    switch (image.sample_format) {
        case SampleFormat::UInt8: return std::pair(0.0, 255.0);
        case SampleFormat::UInt16: return std::pair(0.0, 65535.0);
        case SampleFormat::UInt32: return std::pair(0.0, 4294967295.0);
        case SampleFormat::UInt64: return std::pair(0.0, 18446744073709551616.0);
        default: return std::nullopt;
    }
}

// A converted value back in the held type.
template <class Held>
Held stored_value(double v, SampleFormat format) {
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined. The last branch keeps UInt32 and UInt64 samples whole when they are held in a
    // wider type.
    if constexpr (std::is_same_v<Held, std::uint8_t>) return static_cast<Held>(std::clamp(std::round(v), 0.0, 255.0));
    else if constexpr (std::is_same_v<Held, std::uint16_t>) return static_cast<Held>(std::clamp(std::round(v), 0.0, 65535.0));
    else if constexpr (std::is_same_v<Held, std::int32_t>) {
        // clamp lets NaN through, and casting NaN to an integer is undefined.
        if (std::isnan(v)) return 0;
        return static_cast<Held>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
    } else if constexpr (std::is_same_v<Held, float>) return static_cast<float>(v);
    else return format == SampleFormat::UInt32 || format == SampleFormat::UInt64 ? std::round(v) : v;
}

}  // namespace

RgbWorkingSpace default_working_space() {
    return RgbWorkingSpace{WorkingSpaceGamma{},
                           "sRGB IEC61966-2.1",
                           {0.648431, 0.321152, 0.155886},
                           {0.330856, 0.597871, 0.066044},
                           {0.222491, 0.716888, 0.060621}};
}

std::array<double, 3> lab_to_rgb(const Matrix3& xyz_to_rgb, const WorkingSpaceGamma& gamma, double L, double a,
                                 double b) {
    constexpr double inverse_0_58 = 1.7241379310344827;
    // L* / 100 turns the usual (L* + 16) / 116 into this form. L = 1 with a = b = 0.5 makes all
    // three f values 1, which gives the D50 white 0.96422, 1, 0.82521.
    const double fy = (L + 0.16) / 1.16;
    const double fx = fy + (a - 0.5) * inverse_0_58;
    const double fz = fy - (b - 0.5) * inverse_0_58;
    const double xyz[3] = {0.96422 * lab_inverse_f(fx), lab_inverse_f(fy), 0.82521 * lab_inverse_f(fz)};
    std::array<double, 3> rgb;
    for (int r = 0; r < 3; ++r) {
        const double linear = xyz_to_rgb[r][0] * xyz[0] + xyz_to_rgb[r][1] * xyz[1] + xyz_to_rgb[r][2] * xyz[2];
        // Colours outside the working space are clipped per channel before companding.
        rgb[r] = compand(std::clamp(linear, 0.0, 1.0), gamma);
    }
    return rgb;
}

XisfResult<void> convert_cielab_image(SampleBuffer& samples, const XisfImageHeader& image) {
    const auto range = sample_range(image);
    if (!range) return std::unexpected(XisfError::malformed("floating-point CIELab image has no usable bounds"));
    const auto [lo, hi] = *range;
    const RgbWorkingSpace space = image.working_space.value_or(default_working_space());
    const Matrix3 xyz_to_rgb = inverse(primaries_matrix(space));
    const std::size_t pixels = static_cast<std::size_t>(image.width * image.height);
    std::visit(
        [&]<class Held>(base::Buffer<Held>& buffer) {
            // The planes lie one after another, so the buffer must hold at least 3 * pixels
            // samples.
            Held* planes[3] = {buffer.data(), buffer.data() + pixels, buffer.data() + 2 * pixels};
            const auto normalised = [&](Held v) { return std::clamp((static_cast<double>(v) - lo) / (hi - lo), 0.0, 1.0); };
            for (std::size_t p = 0; p < pixels; ++p) {
                // All three inputs are read before any output is written, since R, G and B
                // overwrite L, a and b.
                const auto rgb = lab_to_rgb(xyz_to_rgb, space.gamma, normalised(planes[0][p]), normalised(planes[1][p]),
                                            normalised(planes[2][p]));
                for (int c = 0; c < 3; ++c) planes[c][p] = stored_value<Held>(rgb[c] * (hi - lo) + lo, image.sample_format);
            }
        },
        samples);
    return {};
}

}  // namespace vantu::xisf
