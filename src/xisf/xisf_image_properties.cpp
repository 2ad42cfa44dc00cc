// Property and FITSKeyword children of an Image element.
#include <array>

#include "base/ascii_case.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "fits/fits_value.hpp"
#include "xisf/xisf_image_children.hpp"
#include "xisf/xisf_text.hpp"

namespace vantu::xisf {

namespace {

// Keeps a missing attribute distinct from an empty one.
std::optional<std::string> copy_of(const std::string* text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Keywords that describe the stored array; the reader derives those it needs.
bool is_structural_keyword(std::string_view name) {
    // NAXIS is not listed because it is matched as a prefix below.
    static constexpr std::array<std::string_view, 6> exact{"END", "SIMPLE", "BITPIX", "BSCALE", "BZERO", "BLANK"};
    for (const std::string_view keyword : exact)
        if (base::equals_ignoring_ascii_case(name, keyword)) return true;
    // Covers NAXIS itself as well as NAXIS1 or naxis2, and also any longer name that starts this
    // way.
    return name.size() >= 5 && base::equals_ignoring_ascii_case(name.substr(0, 5), "NAXIS");
}

}  // namespace

XisfResult<XisfProperty> read_property(const XisfElement& element) {
    XisfProperty property;
    property.value = copy_of(element.attribute("value"));
    // Value "a" with content "b" gives "ab"; with neither present the value stays unset.
    if (!element.content.empty()) property.value = property.value.value_or(std::string()) + element.content;
    const std::string* id = element.attribute("id");
    // Only absence is an error; an empty id or type passes.
    if (id == nullptr) return std::unexpected(missing_attribute("Property", "id"));
    const std::string* type = element.attribute("type");
    if (type == nullptr) return std::unexpected(missing_attribute("Property", "type"));
    property.id = *id;
    property.type = *type;
    property.comment = copy_of(element.attribute("comment"));
    property.format = copy_of(element.attribute("format"));
    // Recorded as text; the block it names is not read here.
    property.location = copy_of(element.attribute("location"));
    return property;
}

XisfResult<std::optional<fits::FitsCard>> read_fits_keyword(const XisfElement& element) {
    const std::string* name = element.attribute("name");
    if (name == nullptr) return std::unexpected(missing_attribute("FITSKeyword", "name"));
    // Trimmed before the test, so that padding cannot hide a structural keyword.
    const std::string_view keyword = base::trim_white_space(*name);
    // A skipped keyword is a success without a card, not an error.
    if (is_structural_keyword(keyword)) return std::nullopt;
    const std::string* value = element.attribute("value");
    // A missing value is parsed like an empty one.
    return fits::FitsCard{std::string(keyword), fits::parse_fits_value(value ? std::string_view(*value) : "")};
}

}  // namespace vantu::xisf
