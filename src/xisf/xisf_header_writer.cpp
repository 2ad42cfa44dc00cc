/*
 * Writes the XML header for one Float32 image and the properties that accompany it. Attachment
 * positions are worked out first, by placing the blocks one after another behind the image, and
 * are then consumed as the elements are written. This works only because collect_xisf_attachments
 * and the writer visit elements in the same order: image properties, metadata properties, root
 * properties, each parent before its children. The text is built in one string, and values are
 * escaped at the point where they are appended or by the caller.
 */
#include "xisf/xisf_header_writer.hpp"

#include "base/float_text.hpp"

namespace vantu::xisf {

namespace {

// Ends without the closing '>' so that the document's own root attributes can follow.
constexpr std::string_view kRootStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<xisf version=\"1.0\" xmlns=\"http://www.pixinsight.com/xisf\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xsi:schemaLocation=\"http://www.pixinsight.com/xisf http://pixinsight.com/xisf/xisf-1.0.xsd\"";

constexpr std::string_view kCreatorApplication = "vantu-xisf 0.4.0";

#if defined(_WIN32)
constexpr std::string_view kCreatorOs = "Windows";
#elif defined(__APPLE__)
constexpr std::string_view kCreatorOs = "macOS";
#else
constexpr std::string_view kCreatorOs = "Linux";
#endif

// An XML parser turns a raw tab or line feed in an attribute into a space, so attributes need
// character references for them, while element text can keep them. A raw carriage return would be
// read back as a line feed in either place, so it is always written as a reference.
std::string escape(std::string_view text, bool keep_tab_and_line_feed) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += keep_tab_and_line_feed ? "\t" : "&#9;"; break;
            case '\n': out += keep_tab_and_line_feed ? "\n" : "&#10;"; break;
            default: out += c;
        }
    }
    return out;
}

void append_attribute(std::string& out, std::string_view name, std::string_view escaped_value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escaped_value;
    out += '"';
}

// Strings take FITS quoting, with inner quotes doubled: O'Neil becomes 'O''Neil'. XML escaping is
// left to the caller. A value that is none of the four tested kinds must be a raw one, as that
// pointer is used unchecked.
std::string fits_value_text(const fits::FitsValue& value) {
    if (const bool* logical = value.as_logical()) return *logical ? "T" : "F";
    if (const std::int64_t* integer = value.as_integer()) return std::to_string(*integer);
    if (const double* real = value.as_float()) return fits::format_header_float(*real);
    if (const std::string* text = value.as_string()) {
        std::string quoted = "'";
        for (const char c : *text) {
            quoted += c;
            if (c == '\'') quoted += '\'';
        }
        return quoted + "'";
    }
    return *value.as_raw();
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The names sorted bytewise without repeats, joined by ','.
std::string name_list(std::optional<std::string> own, const std::set<std::string>& others) {
    // The set removes repeats and sorts: own "zlib" with others "lz4" and "zlib" gives "lz4,zlib".
    // With no names the result is empty, which callers take as a sign to omit the property.
    std::set<std::string> names = others;
    if (own) names.insert(std::move(*own));
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

// The id goes in as it is and the text must already be escaped; the same holds for
// append_value_property.
void append_text_property(std::string& out, std::string_view id, std::string_view escaped_text) {
    out += "<Property id=\"";
    out += id;
    out += "\" type=\"String\">";
    out += escaped_text;
    out += "</Property>";
}

void append_value_property(std::string& out, std::string_view id, std::string_view type, std::string_view escaped_value) {
    out += "<Property id=\"";
    out += id;
    out += "\" type=\"";
    out += type;
    out += "\" value=\"";
    out += escaped_value;
    out += "\"/>";
}

// Each block starts at the aligned position after the previous block's end. One of 100 bytes
// placed at 8192 gives "attachment:8192:100", and the next is aligned from 8292. Whoever writes
// the blocks must place them by the same rule.
std::vector<std::string> attachment_locations(const XisfWriteDocument& document, std::uint64_t block_end) {
    std::vector<std::string> locations;
    for (const std::span<const std::byte> block : collect_xisf_attachments(document)) {
        const std::uint64_t position = align_xisf_position(block_end);
        locations.push_back("attachment:" + std::to_string(position) + ":" + std::to_string(block.size()));
        block_end = position + block.size();
    }
    return locations;
}

}  // namespace

std::string escape_xisf_attribute(std::string_view text) { return escape(text, false); }

std::string escape_xisf_text(std::string_view text) { return escape(text, true); }

// `locations` is shared through the recursion and shrinks from the front as blocks are met, so
// each call leaves it at the next unused entry.
void write_xisf_element(const XisfElement& element, std::string& out, std::span<const std::string>& locations) {
    const std::string* location = nullptr;
    // An entry is used up for each block, even if the element has no location attribute to show
    // it; otherwise later elements would get the wrong position.
    if (element.block && !locations.empty()) {
        location = &locations.front();
        locations = locations.subspan(1);
    }
    out += '<';
    out += element.name;
    for (const auto& [name, value] : element.attributes)
        append_attribute(out, name, escape_xisf_attribute(name == "location" && location ? *location : value));
    if (element.children.empty() && element.content.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // Blank text beside children is mere layout and is dropped, but blank text alone is a value
    // and is kept. Other text is written ahead of the children, wherever it stood before.
    if (element.children.empty() || !is_blank(element.content)) out += escape_xisf_text(element.content);
    for (const XisfElement& child : element.children) write_xisf_element(child, out, locations);
    out += "</";
    out += element.name;
    out += '>';
}

// The spans refer to the elements' own storage, so the elements must outlive them and their blocks
// must not change meanwhile.
void collect_element_blocks(const XisfElement& element, std::vector<std::span<const std::byte>>& blocks) {
    if (element.block) blocks.emplace_back(*element.block);
    for (const XisfElement& child : element.children) collect_element_blocks(child, blocks);
}

std::vector<std::span<const std::byte>> collect_xisf_attachments(const XisfWriteDocument& document) {
    std::vector<std::span<const std::byte>> blocks;
    // This order must match the order in which write_xisf_header_xml writes the three lists, or
    // locations would go to the wrong elements.
    for (const auto* list : {&document.image_properties, &document.metadata_properties, &document.root_properties})
        for (const XisfElement& element : *list) collect_element_blocks(element, blocks);
    return blocks;
}

std::string write_xisf_header_xml(const XisfHeaderInputs& in) {
    const EncodedImageBlock& block = *in.block;
    const XisfWriteDocument& document = *in.document;
    const std::vector<std::string> locations = attachment_locations(document, in.image_position + block.stored_size);
    // One span serves all three lists, so each loop continues where the one before it stopped.
    std::span<const std::string> remaining(locations);

    std::string out(kRootStart);
    for (const auto& [name, value] : document.root_attributes) append_attribute(out, name, escape_xisf_attribute(value));
    out += '>';

    out += "<Image";
    append_attribute(out, "geometry",
                     std::to_string(in.width) + ":" + std::to_string(in.height) + ":" + (in.rgb ? "3" : "1"));
    append_attribute(out, "sampleFormat", "Float32");
    append_attribute(out, "bounds",
                     base::format_shortest_plain(in.bounds.first) + ":" + base::format_shortest_plain(in.bounds.second));
    append_attribute(out, "colorSpace", in.rgb ? "RGB" : "Gray");
    append_attribute(out, "pixelStorage", "Planar");
    append_attribute(out, "location",
                     "attachment:" + std::to_string(in.image_position) + ":" + std::to_string(block.stored_size));
    // Appended as it is, so this text must bring its own leading space and escaping. Neither it
    // nor the document's image attributes may repeat a name written above, since XML forbids
    // repeated attributes.
    out += block.attribute_text;
    for (const auto& [name, value] : document.image_attributes) append_attribute(out, name, escape_xisf_attribute(value));
    out += '>';
    for (const XisfElement& element : document.image_properties) write_xisf_element(element, out, remaining);
    for (const fits::HeaderCard& card : in.cards) {
        out += "<FITSKeyword";
        append_attribute(out, "name", escape_xisf_attribute(card.keyword));
        append_attribute(out, "value", escape_xisf_attribute(fits_value_text(card.value)));
        append_attribute(out, "comment", escape_xisf_attribute(card.comment));
        out += "/>";
    }
    out += "</Image>";

    out += "<Metadata>";
    append_value_property(out, "XISF:CreationTime", "TimePoint", escape_xisf_attribute(in.creation_time));
    append_text_property(out, "XISF:CreatorApplication", kCreatorApplication);
    append_text_property(out, "XISF:CreatorOS", kCreatorOs);
    append_value_property(out, "XISF:BlockAlignmentSize", "UInt16", std::to_string(kXisfBlockAlignment));
    if (const std::string codecs = name_list(block.codec_text, document.block_codecs); !codecs.empty())
        append_text_property(out, "XISF:CompressionCodecs", escape_xisf_text(codecs));
    // The level describes only the image block, so it is left out when other blocks bring codecs
    // of their own.
    if (block.level && document.block_codecs.empty())
        append_value_property(out, "XISF:CompressionLevel", "Int32", std::to_string(*block.level));
    std::optional<std::string> checksum_name;
    if (block.checksum) checksum_name = checksum_algorithm_name(*block.checksum);
    if (const std::string checksums = name_list(checksum_name, document.block_checksums); !checksums.empty())
        append_text_property(out, "XISF:ChecksumAlgorithms", escape_xisf_text(checksums));
    if (document.original_creation_time)
        append_value_property(out, "XISF:OriginalCreationTime", "TimePoint",
                              escape_xisf_attribute(*document.original_creation_time));
    for (const XisfElement& element : document.metadata_properties) write_xisf_element(element, out, remaining);
    out += "</Metadata>";
    for (const XisfElement& element : document.root_properties) write_xisf_element(element, out, remaining);
    out += "</xisf>";
    return out;
}

}  // namespace vantu::xisf
