#pragma once

// Reading the first image of an XISF 1.0 file: a monolithic file, or the header file of a
// distributed unit (".xish").

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fits/fits_card.hpp"
#include "xisf/xisf_element.hpp"
#include "xisf/xisf_image_element.hpp"
#include "xisf/xisf_samples.hpp"

namespace vantu::xisf {

// The file's metadata elements, their out-of-header blocks loaded while the file was open.
struct XisfMetadata {
    std::vector<XisfElement> image_elements;  // the image's children other than Data
    std::vector<XisfElement> metadata_properties;
    std::vector<XisfElement> global_elements;
    std::vector<std::string> warnings;  // one per element dropped because its block failed to load
    AttributeMap image_attributes;      // the image's attributes other than the block and geometry ones
    AttributeMap root_attributes;
    std::uint64_t width = 0, height = 0, channels = 0;
};

struct XisfImage {
    XisfImageHeader image{};  // without its data block, attributes and children
    SampleBuffer samples;     // planar, after colour conversion
    std::vector<fits::FitsCard> cards{};
    std::uint64_t width = 0, height = 0, channels = 0;
    XisfMetadata metadata{};  // empty unless asked for
};

inline constexpr std::uint64_t kMaxHeaderBytes = 16'777'216;

// Reads the file's first image; `include_metadata` also loads the metadata elements.
XisfResult<XisfImage> read_xisf(const std::filesystem::path& path, bool include_metadata);

// The first image's header as read_xisf parses it, without reading its samples: every check
// of the header, and of where its data block lies (an attachment within the file, an external
// block within its own file), that reading makes.
XisfResult<XisfImageHeader> read_xisf_image_header(const std::filesystem::path& path);

// The FITS cards read_xisf returns with the image: its FITSKeyword elements, then those
// imported from its geometry and properties.
std::vector<fits::FitsCard> xisf_image_cards(const XisfImageHeader& image);

// Whether the final component's extension (after its last '.') is `ext`, ignoring ASCII case.
bool has_extension_ci(const std::filesystem::path& path, std::string_view ext);

}  // namespace vantu::xisf
