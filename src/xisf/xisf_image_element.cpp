/*
 * Reads one Image element into an XisfImageHeader without decoding samples. Children come first,
 * with references resolved; then the geometry, sample format, storage model and colour space are
 * read and checked against each other. The data block is described last of the checked parts,
 * because its expected size follows from geometry and format. Faults in what decoding depends on
 * are returned as errors, while unusable bounds are dropped, as is an unusable working space
 * unless the image is CIELab.
 */
#include "xisf/xisf_image_element.hpp"

#include <cmath>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_text.hpp"

namespace vantu::xisf {

namespace {

struct Geometry {
    std::uint64_t width, height, channels;
};

// Splits a text such as "640:480:3" into width, height and channel count; a different number of
// pieces means another dimensionality and is refused.
XisfResult<Geometry> read_geometry(const XisfElement& element) {
    const std::string* text = element.attribute("geometry");
    if (text == nullptr) return std::unexpected(missing_attribute("Image", "geometry"));
    const auto pieces = split_all(*text, ':');
    if (pieces.size() != 3)
        return std::unexpected(XisfError::unsupported("image geometry " + optional_text_form(text) +
                                                      "; only two-dimensional images are supported"));
    Geometry geometry;
    geometry.width = VANTU_TRY(parse_unsigned_decimal(pieces[0]));
    geometry.height = VANTU_TRY(parse_unsigned_decimal(pieces[1]));
    geometry.channels = VANTU_TRY(parse_unsigned_decimal(pieces[2]));
    // Later code relies on this: no dimension is zero, and the channel count is 1 or 3.
    if (geometry.width == 0 || geometry.height == 0 || (geometry.channels != 1 && geometry.channels != 3))
        return std::unexpected(XisfError::unsupported("image geometry " + std::to_string(geometry.width) + ":" +
                                                      std::to_string(geometry.height) + ":" +
                                                      std::to_string(geometry.channels)));
    std::uint64_t count;
    // Must come before the limit check, as a wrapped product could look small: 2^32 x 2^32 would
    // become 0.
    if (__builtin_mul_overflow(geometry.width, geometry.height, &count) ||
        __builtin_mul_overflow(count, geometry.channels, &count))
        return std::unexpected(XisfError::malformed("image dimensions overflow"));
    if (count > kMaxImageSamples) return std::unexpected(XisfError::malformed("implausible image dimensions"));
    return geometry;
}

// "0:1" gives the pair 0 and 1. Missing, unparsable, infinite, equal or reversed limits give none
// instead of an error, so the caller cannot tell these cases apart.
std::optional<std::pair<double, double>> read_bounds(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    const std::size_t colon = text->find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto low = parse_trimmed_float(std::string_view(*text).substr(0, colon));
    const auto high = parse_trimmed_float(std::string_view(*text).substr(colon + 1));
    if (!low || !high || !std::isfinite(*low) || !std::isfinite(*high) || !(*low < *high)) return std::nullopt;
    return std::pair(*low, *high);
}

}  // namespace

XisfResult<XisfImageHeader> read_image_element(const XisfElement& element, std::uint64_t index,
                                               const UidIndex& uids, const XisfReadContext& context) {
    XisfImageHeader image;
    image.index = index;
    // These pointers are used down to the end of the function, both for the data block and for the
    // copies kept in the header.
    const std::vector<const XisfElement*> children = VANTU_TRY(resolve_children(element, uids));

    // With several Data children the last one counts.
    const XisfElement* data_child = nullptr;
    // The outer optional says whether the child exists, the inner result whether it could be read.
    // A failure is held back because it matters only for CIELab, and the colour space is not known
    // yet.
    std::optional<XisfResult<RgbWorkingSpace>> working_space;
    for (const XisfElement* child : children) {
        const std::string_view name = local_name(child->name);
        if (name == "Data") {
            data_child = child;
        } else if (name == "Property") {
            image.properties.push_back(VANTU_TRY(read_property(*child)));
        } else if (name == "FITSKeyword") {
            // An empty result is a structural keyword and is skipped; an error fails the whole
            // image.
            if (auto card = VANTU_TRY(read_fits_keyword(*child))) image.fits_keywords.push_back(std::move(*card));
        } else if (name == "RGBWorkingSpace") {
            working_space = read_rgb_working_space(*child);
        } else if (name == "ColorFilterArray") {
            // An array that yields no pattern leaves an earlier pattern in place.
            if (auto pattern = VANTU_TRY(read_colour_filter_array(*child))) image.cfa_pattern = std::move(pattern);
        }
    }

    const Geometry geometry = VANTU_TRY(read_geometry(element));
    image.width = geometry.width;
    image.height = geometry.height;
    image.channels = geometry.channels;

    const std::string* format_text = element.attribute("sampleFormat");
    if (format_text == nullptr) return std::unexpected(missing_attribute("Image", "sampleFormat"));
    const auto format = sample_format_from_text(*format_text);
    if (!format) return std::unexpected(XisfError::unsupported("sample format " + *format_text));
    image.sample_format = *format;

    // Without the attribute the header's default, Planar, stays.
    if (const std::string* storage = element.attribute("pixelStorage")) {
        const std::string_view text = base::trim_white_space(*storage);
        if (text == "Normal") image.pixel_storage = PixelStorage::Normal;
        else if (text != "Planar")
            return std::unexpected(XisfError::malformed("invalid pixel storage model " + std::string(text)));
    }

    const std::string* colour_text = element.attribute("colorSpace");
    // Gray is the default, so a three-channel image that names no colour space is refused by the
    // check below.
    image.colour_space = colour_text ? std::string(base::trim_white_space(*colour_text)) : "Gray";
    const bool cielab = image.colour_space == "CIELab";
    if (is_complex(image.sample_format) && cielab)
        return std::unexpected(
            XisfError::unsupported("complex CIELab image; complex images have no representable range"));
    // One channel goes with Gray alone, three with RGB or CIELab; the channel count can be nothing
    // else after read_geometry.
    const bool agrees = image.channels == 1 ? image.colour_space == "Gray" : image.colour_space == "RGB" || cielab;
    if (!agrees)
        return std::unexpected(XisfError::unsupported(std::to_string(image.channels) + "-channel " +
                                                      image.colour_space + " image"));

    if (working_space) {
        // Takes the value out of the result inside the optional, hence the two dereferences.
        if (*working_space) image.working_space = std::move(**working_space);
        else if (cielab) return std::unexpected(std::move(*working_space).error());
    }

    // The sample count is at most 2e9, so the byte count cannot overflow.
    const std::uint64_t expected_bytes = image.sample_count() * bytes_per_sample(image.sample_format);
    // A 640 x 480 RGB image with 4-byte samples is expected to hold 640 * 480 * 3 * 4 = 3686400
    // bytes.
    image.data_block = VANTU_TRY(read_block_descriptor(element, data_child, context, expected_bytes));

    // Whether the sample format needs bounds is not decided here.
    image.bounds = read_bounds(element.attribute("bounds"));
    if (const std::string* id = element.attribute("id")) image.id = *id;
    if (const std::string* type = element.attribute("imageType")) image.image_type = std::string(base::trim_white_space(*type));

    // Kept in full, including attributes that were not interpreted above.
    image.attributes = element.attributes;
    image.children.reserve(children.size());
    // Copies the elements, so the header's children do not depend on the element tree.
    for (const XisfElement* child : children) image.children.push_back(*child);
    return image;
}

}  // namespace vantu::xisf
