#pragma once

// The XML header of an XISF unit read into its images and document-level selections.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xisf/xisf_element.hpp"
#include "xisf/xisf_image_element.hpp"
#include "xisf/xisf_read_context.hpp"

namespace vantu::xisf {

// An Image element that could not be read; the error matters only if that image is wanted.
struct XisfImageFailure {
    std::optional<std::string> id;
    std::uint64_t index = 0;
    XisfError error;
};

struct XisfHeader {
    std::vector<XisfImageHeader> images{};  // document order
    std::vector<XisfImageFailure> image_failures{};
    std::vector<XisfElement> metadata_properties{};
    std::vector<XisfElement> global_elements{};
    AttributeMap root_attributes;
    XisfReadContext context;
};

// Parses the header document (a leading byte-order mark is skipped).
XisfResult<XisfHeader> parse_xisf_header(std::string_view bytes, const XisfReadContext& context);

}  // namespace vantu::xisf
