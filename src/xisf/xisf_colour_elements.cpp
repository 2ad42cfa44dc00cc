// ColorFilterArray and RGBWorkingSpace children of an Image element.
#include <cmath>

#include "base/ascii_case.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_image_children.hpp"
#include "xisf/xisf_text.hpp"

namespace vantu::xisf {

namespace {

XisfError invalid_space() { return XisfError::malformed("RGBWorkingSpace primaries do not define a valid space"); }

// The word "sRGB", in any case, selects the default gamma, which compand() treats as the piecewise
// sRGB curve; anything else has to be a number.
XisfResult<WorkingSpaceGamma> read_gamma(const XisfElement& element) {
    const std::string* text = element.attribute("gamma");
    if (text == nullptr) return std::unexpected(missing_attribute("RGBWorkingSpace", "gamma"));
    const std::string_view gamma = base::trim_white_space(*text);
    if (base::equals_ignoring_ascii_case(gamma, "sRGB")) return WorkingSpaceGamma{};
    const auto value = parse_trimmed_float(gamma);
    // compand() raises to the power 1 / gamma, so zero, negative, infinite and NaN values are
    // refused here.
    if (!value || !std::isfinite(*value) || !(*value > 0.0))
        return std::unexpected(XisfError::malformed("invalid RGBWorkingSpace gamma " + std::string(gamma)));
    return WorkingSpaceGamma{WorkingSpaceGamma::Kind::Value, *value};
}

// Reads one value per primary from text such as "0.64:0.30:0.15". Index i in the x, y and Y
// triples refers to the same primary.
XisfResult<std::array<double, 3>> read_triple(const XisfElement& element, const char* attribute) {
    const std::string* text = element.attribute(attribute);
    if (text == nullptr) return std::unexpected(missing_attribute("RGBWorkingSpace", attribute));
    const auto refuse = [&] {
        return std::unexpected(XisfError::malformed("invalid RGBWorkingSpace " + std::string(attribute) + "=" + *text));
    };
    const auto pieces = split_all(*text, ':');
    if (pieces.size() != 3) return refuse();
    std::array<double, 3> triple;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto value = parse_trimmed_float(pieces[i]);
        if (!value || !std::isfinite(*value)) return refuse();
        triple[i] = *value;
    }
    return triple;
}

}  // namespace

// A missing attribute or an unreadable size is an error, but a well-formed array of another shape
// is just an empty result. A 2 by 2 array with "RGGB" returns that text, while a 4 by 4 one
// returns nothing. The letters themselves are not checked.
XisfResult<std::optional<std::string>> read_colour_filter_array(const XisfElement& element) {
    const std::string* width_text = element.attribute("width");
    if (width_text == nullptr) return std::unexpected(missing_attribute("ColorFilterArray", "width"));
    const std::uint64_t width = VANTU_TRY(parse_unsigned_decimal(*width_text));
    const std::string* height_text = element.attribute("height");
    if (height_text == nullptr) return std::unexpected(missing_attribute("ColorFilterArray", "height"));
    const std::uint64_t height = VANTU_TRY(parse_unsigned_decimal(*height_text));
    const std::string* pattern_text = element.attribute("pattern");
    if (pattern_text == nullptr) return std::unexpected(missing_attribute("ColorFilterArray", "pattern"));
    const std::string_view pattern = base::trim_white_space(*pattern_text);
    if (width == 2 && height == 2 && pattern.size() == 4) return std::string(pattern);
    return std::nullopt;
}

XisfResult<RgbWorkingSpace> read_rgb_working_space(const XisfElement& element) {
    RgbWorkingSpace space;
    space.gamma = VANTU_TRY(read_gamma(element));
    if (const std::string* name = element.attribute("name")) space.name = *name;
    space.x = VANTU_TRY(read_triple(element, "x"));
    space.y = VANTU_TRY(read_triple(element, "y"));
    space.Y = VANTU_TRY(read_triple(element, "Y"));
    // primaries_matrix() divides by each y, so this test has to come before the determinant is
    // computed.
    for (const double y : space.y)
        if (y == 0.0) return std::unexpected(invalid_space());
    // FP_NORMAL rules out zero, subnormal, infinite and NaN determinants in one test. A primary
    // with Y = 0, for example, gives a column of zeros and a determinant of 0. inverse() throws on
    // the same condition, so the two tests must stay in step.
    if (std::fpclassify(determinant(primaries_matrix(space))) != FP_NORMAL) return std::unexpected(invalid_space());
    return space;
}

// Column i holds the XYZ of primary i, so the matrix takes linear RGB to XYZ. For x = 0.25, y =
// 0.5, Y = 0.5 the column is 0.25, 0.5, 0.25. No y may be zero.
Matrix3 primaries_matrix(const RgbWorkingSpace& space) {
    Matrix3 m;
    for (std::size_t i = 0; i < 3; ++i) {
        const double x = space.x[i], y = space.y[i], Y = space.Y[i];
        m[0][i] = x * Y / y;
        m[1][i] = Y;
        m[2][i] = (1.0 - x - y) * Y / y;
    }
    return m;
}

// Expands along the first row. The middle minor is written with its terms swapped, which is why it
// is added and not subtracted.
double determinant(const Matrix3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) + m[0][1] * (m[1][2] * m[2][0] - m[1][0] * m[2][2]) +
           m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
}

}  // namespace vantu::xisf
