#pragma once

// The child elements of an Image element that carry metadata: properties, FITS keywords, the
// colour filter array and the RGB working space.

#include <array>
#include <optional>
#include <string>

#include "fits/fits_card.hpp"
#include "xisf/xisf_element.hpp"
#include "xisf/xisf_error.hpp"

namespace vantu::xisf {

// One Property child of an Image, its texts as written.
struct XisfProperty {
    std::string id;
    std::string type;
    std::optional<std::string> value;  // the value attribute followed by the content
    std::optional<std::string> comment;
    std::optional<std::string> format;
    std::optional<std::string> location;
};

XisfResult<XisfProperty> read_property(const XisfElement& element);

// The card of a FITSKeyword child; none for keywords that describe the stored array (END,
// SIMPLE, BITPIX, BSCALE, BZERO, BLANK, NAXIS…), which the reader derives itself.
XisfResult<std::optional<fits::FitsCard>> read_fits_keyword(const XisfElement& element);

// The pattern of a 2 x 2 ColorFilterArray ("RGGB"); none for any other array.
XisfResult<std::optional<std::string>> read_colour_filter_array(const XisfElement& element);

struct WorkingSpaceGamma {
    enum class Kind : std::uint8_t { Srgb, Value } kind = Kind::Srgb;
    double value = 0.0;  // finite and positive with Kind::Value
};

struct RgbWorkingSpace {
    WorkingSpaceGamma gamma;
    std::optional<std::string> name;
    std::array<double, 3> x{}, y{}, Y{};  // red, green, blue primaries
};

// A working space whose primaries span a colour space.
XisfResult<RgbWorkingSpace> read_rgb_working_space(const XisfElement& element);

// The RGB to XYZ matrix of the primaries (rows X, Y, Z; a column per primary).
using Matrix3 = std::array<std::array<double, 3>, 3>;
Matrix3 primaries_matrix(const RgbWorkingSpace& space);
double determinant(const Matrix3& m);

}  // namespace vantu::xisf
