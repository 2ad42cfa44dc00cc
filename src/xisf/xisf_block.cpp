/*
 * Works out where a data block's stored bytes are and how they are encoded, from the attributes of
 * its XISF element. The location is resolved first, which for text held in the XML means decoding
 * it at once, while attached and external blocks yield a position or reference to be read later.
 * The encoding attributes are then parsed and checked against the stored length and, if the caller
 * gives one, the expected size. The result is a descriptor; decompression and checksum comparison
 * are not done here.
 */
#include "xisf/xisf_block.hpp"

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_compression_attributes.hpp"
#include "xisf/xisf_external_location.hpp"
#include "xisf/xisf_text.hpp"

namespace vantu::xisf {

namespace {

std::string decimal(std::uint64_t value) { return std::to_string(value); }

XisfError invalid_location(std::string_view value) {
    return XisfError::malformed("invalid data block location " + std::string(value));
}

// Parses "position:size" and accepts it if the range lies between the end of the header and the
// end of the file. Attached blocks need a monolithic file, since a separate header file has no
// data area to point into.
XisfResult<AttachmentLocation> attachment_location(std::string_view value, std::string_view range,
                                                   const XisfReadContext& context) {
    const auto* monolithic = std::get_if<MonolithicContext>(&context);
    if (monolithic == nullptr) return std::unexpected(XisfError::malformed("attached data block in an XISF header file"));
    const std::size_t colon = range.find(':');
    if (colon == std::string_view::npos)
        return std::unexpected(XisfError::malformed("invalid attachment location " + std::string(value)));
    const std::uint64_t position = VANTU_TRY(parse_unsigned_decimal(range.substr(0, colon)));
    const std::uint64_t size = VANTU_TRY(parse_unsigned_decimal(range.substr(colon + 1)));
    std::uint64_t end;
    // Without this check a huge size could wrap the sum to a small number and pass the test
    // against the file size.
    if (__builtin_add_overflow(position, size, &end)) return std::unexpected(XisfError::malformed("attachment range overflows"));
    // The end is exclusive, so a block may finish exactly at the end of the file. With a header
    // end of 4096 and a file of 10000 bytes, 4096:5904 is accepted and 4096:5905 is refused.
    if (position < monolithic->header_end || end > monolithic->file_size)
        return std::unexpected(
            XisfError::malformed("attachment " + decimal(position) + ":" + decimal(size) + " is outside the file"));
    return AttachmentLocation{position, size};
}

// The primary map wins when both have the name. The returned pointer refers into one of the maps,
// so it lasts no longer than that map.
const std::string* lookup(const AttributeMap& primary, const AttributeMap& fallback, std::string_view name) {
    if (const auto found = primary.find(name); found != primary.end()) return &found->second;
    if (const auto found = fallback.find(name); found != fallback.end()) return &found->second;
    return nullptr;
}

// Dereferences without a test, so callers check the pointer first. The view refers to the original
// string.
std::string_view trimmed(const std::string* text) { return base::trim_white_space(*text); }

}  // namespace

// Counts bytes as stored, before any decompression. For inline and embedded blocks these are the
// decoded bytes, not the characters of the text.
std::uint64_t stored_length(const BlockLocation& location) {
    struct {
        std::uint64_t operator()(const AttachmentLocation& at) const { return at.size; }
        std::uint64_t operator()(const InlineLocation& in) const { return in.bytes.size(); }
        std::uint64_t operator()(const EmbeddedLocation& in) const { return in.bytes.size(); }
        std::uint64_t operator()(const ExternalLocation& at) const { return at.size; }
    } length;
    return std::visit(length, location);
}

XisfResult<BlockLocation> resolve_block_location(const XisfElement& element, const XisfElement* data_child,
                                                 const XisfReadContext& context) {
    const std::string* location_text = element.attribute("location");
    if (location_text == nullptr) return std::unexpected(XisfError::malformed("data block has no location"));
    const std::string_view value = trimmed(location_text);
    const std::size_t colon = value.find(':');
    // Without a colon the count is npos and the scheme is the whole value. The tests for a colon
    // below are still needed: for a bare "inline", colon + 1 would wrap to 0 and pass the whole
    // value on as the encoding.
    const std::string_view scheme = value.substr(0, colon);

    if (colon != std::string_view::npos && scheme == "inline")
        return InlineLocation{VANTU_TRY(decode_text_block(element.content, value.substr(colon + 1)))};
    if (colon != std::string_view::npos && scheme == "attachment")
        return VANTU_TRY(attachment_location(value, value.substr(colon + 1), context));
    // Compared whole, so "embedded" followed by anything else ends as an invalid location. The
    // bytes and their encoding come from the Data child, not from the element itself.
    if (value == "embedded") {
        if (data_child == nullptr) return std::unexpected(XisfError::malformed("embedded block has no Data element"));
        const std::string* encoding = data_child->attribute("encoding");
        if (encoding == nullptr) return std::unexpected(missing_attribute("Data", "encoding"));
        return EmbeddedLocation{VANTU_TRY(decode_text_block(data_child->content, trimmed(encoding)))};
    }
    // Matched on the start of the value, because the reference inside the brackets may contain a
    // colon of its own and make the scheme meaningless.
    if (value.starts_with("url(") || value.starts_with("path(")) {
        if (const auto* distributed = std::get_if<DistributedContext>(&context))
            return VANTU_TRY(resolve_external_location(value, *distributed));
        return std::unexpected(
            XisfError::malformed("external data block " + std::string(value) + " in a monolithic XISF file"));
    }
    return std::unexpected(invalid_location(value));
}

XisfResult<BlockDescriptor> read_block_descriptor(const XisfElement& element, const XisfElement* data_child,
                                                  const XisfReadContext& context,
                                                  std::optional<std::uint64_t> expected_size) {
    BlockLocation location = VANTU_TRY(resolve_block_location(element, data_child, context));
    // An embedded block's own attributes come first.
    const AttributeMap& primary =
        std::holds_alternative<EmbeddedLocation>(location) ? data_child->attributes : element.attributes;
    return read_block_encoding(primary, element.attributes, std::move(location), expected_size);
}

XisfResult<BlockDescriptor> read_block_encoding(const AttributeMap& primary, const AttributeMap& fallback,
                                                BlockLocation location, std::optional<std::uint64_t> expected_size) {
    BlockDescriptor block{std::move(location)};
    if (const std::string* order = lookup(primary, fallback, "byteOrder")) {
        const std::string_view text = trimmed(order);
        // "little" is accepted but sets nothing, leaving the descriptor's initial byte order in
        // place.
        if (text == "big") block.byte_order = ByteOrder::Big;
        else if (text != "little") return std::unexpected(XisfError::malformed("invalid byte order " + std::string(text)));
    }
    if (const std::string* compression = lookup(primary, fallback, "compression"))
        block.compression = VANTU_TRY(parse_compression_attribute(trimmed(compression)));

    // Read from the descriptor because the location parameter has been moved into it.
    const std::uint64_t length = stored_length(block.location);
    if (expected_size) {
        // The expected size means bytes after decompression. If 20000 bytes are expected, an
        // uncompressed block must store 20000, while a compressed one may store 7000 as long as it
        // declares 20000.
        if (!block.compression && length != *expected_size)
            return std::unexpected(XisfError::malformed("data block size " + decimal(length) +
                                                        " does not match the expected " + decimal(*expected_size)));
        if (block.compression && block.compression->uncompressed_size != *expected_size)
            return std::unexpected(XisfError::malformed("declared uncompressed size " +
                                                        decimal(block.compression->uncompressed_size) +
                                                        " does not match the expected " + decimal(*expected_size)));
    }
    // Sub-blocks describe pieces of compressed data, so the attribute is ignored on an
    // uncompressed block.
    if (block.compression) {
        if (const std::string* sub_blocks = lookup(primary, fallback, "subblocks"))
            block.sub_blocks = VANTU_TRY(parse_sub_blocks_attribute(trimmed(sub_blocks), length, *block.compression));
        if (block.compression->shuffle_item_size == 0u)
            return std::unexpected(XisfError::malformed("shuffle item size is zero"));
    }
    // Kept as trimmed text; its format is not checked at this point.
    if (const std::string* checksum = lookup(primary, fallback, "checksum")) block.checksum = std::string(trimmed(checksum));
    return block;
}

}  // namespace vantu::xisf
