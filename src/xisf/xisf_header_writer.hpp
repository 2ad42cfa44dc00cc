#pragma once

// The XML header of a written XISF file, as one line: declaration, root, the Image element
// with its FITS keywords, the Metadata element with the creation facts, and whatever a
// caller adds through an XisfWriteDocument.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fits/header_card.hpp"
#include "xisf/xisf_element.hpp"
#include "xisf/xisf_image_block_encoding.hpp"

namespace vantu::xisf {

inline constexpr std::uint64_t kXisfBlockAlignment = 4096;

// Additions to the header; the image saver passes all of it empty.
struct XisfWriteDocument {
    std::vector<std::pair<std::string, std::string>> image_attributes;
    std::vector<XisfElement> image_properties;     // inside Image, before the FITSKeyword elements
    std::vector<XisfElement> metadata_properties;  // inside Metadata, after the standard properties
    std::vector<XisfElement> root_properties;      // inside the root, after Metadata
    std::vector<std::pair<std::string, std::string>> root_attributes;
    std::optional<std::string> original_creation_time;
    std::set<std::string> block_codecs;     // codec names used by property data blocks
    std::set<std::string> block_checksums;  // checksum algorithm names used by property data blocks
};

struct XisfHeaderInputs {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool rgb = false;
    std::span<const fits::HeaderCard> cards;
    std::pair<double, double> bounds;
    std::uint64_t image_position = 0;  // P: where the image data block starts
    const EncodedImageBlock* block = nullptr;
    const XisfWriteDocument* document = nullptr;
    std::string_view creation_time;
};

std::string write_xisf_header_xml(const XisfHeaderInputs& inputs);

// Attribute values: & < > " ' and CR, tab, LF as references.
std::string escape_xisf_attribute(std::string_view text);

// Element text: as attribute values, but tabs and line feeds stay.
std::string escape_xisf_text(std::string_view text);

// Appends the element; an element with a block takes the next of `locations` (consumed even
// when it has no location attribute, so later elements stay aligned with their blocks).
void write_xisf_element(const XisfElement& element, std::string& out, std::span<const std::string>& locations);

// The element's block, then depth first those of its children.
void collect_element_blocks(const XisfElement& element, std::vector<std::span<const std::byte>>& blocks);

// The property blocks of image_properties, metadata_properties and root_properties, in the
// order they are written after the image block.
std::vector<std::span<const std::byte>> collect_xisf_attachments(const XisfWriteDocument& document);

// Offset `position` rounded up to the block alignment.
constexpr std::uint64_t align_xisf_position(std::uint64_t position) {
    return (position + kXisfBlockAlignment - 1) / kXisfBlockAlignment * kXisfBlockAlignment;
}

}  // namespace vantu::xisf
