/*
 * Extracts the Exif payload by walking nested boxes. read_heif_exif_block loads "meta" into
 * memory, takes the Exif item's ID from "iinf", looks it up in "iloc" and copies the item's
 * extents from the file or from "idat". Both box walks use parse_box_header, which bounds a box by
 * its container, and PayloadReader decodes the fields. The child spans point into the loaded
 * "meta" payload, which must outlive them. A file with no "meta", "iinf" or Exif item gives
 * no_exif_block, while broken structure gives failed.
 */
#include "core/photo_metadata/heif_exif_item.hpp"

#include <cstring>
#include <string>
#include <optional>
#include <string_view>

#include "base/checked.hpp"

namespace vantu::core::photo_metadata {

namespace {

using Bytes = std::span<const std::uint8_t>;

ExifLocateError heif_fault(std::string text) { return ExifLocateError::failed("HEIF: " + text); }

// Big-endian fields of a box's payload; any read past the end clears ok().
class PayloadReader {
public:
    explicit PayloadReader(Bytes bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t position() const { return position_; }
    // Empty after a failed read, and for_each_box accepts an empty span as well formed, so test
    // ok() before walking it.
    Bytes rest() const { return ok_ ? bytes_.subspan(position_) : Bytes{}; }

    // Failure is sticky: later reads also return 0, so a caller can decode several fields and test
    // ok() once. Width 0 consumes nothing and succeeds with 0, which the optional iloc fields rely
    // on. Bytes 00 00 01 02 read at width 4 give 258.
    std::uint64_t unsigned_of(std::size_t width) {
        if (!ok_ || bytes_.size() - position_ < width) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes_[position_ + i];
        position_ += width;
        return value;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(unsigned_of(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(unsigned_of(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_of(4)); }
    std::string_view four_cc() {
        if (!ok_ || bytes_.size() - position_ < 4) {
            ok_ = false;
            return {};
        }
        std::string_view code(reinterpret_cast<const char*>(bytes_.data() + position_), 4);
        position_ += 4;
        return code;
    }

private:
    Bytes bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

struct BoxHeader {
    // A view of the bytes the header was parsed from, valid only as long as they are; in
    // read_meta_box that is one pass of the loop.
    std::string_view type;
    std::uint64_t header_length;
    std::uint64_t total_length;  // header included
};

// Parses a box header from `head` (at least 8 bytes, 16 when a 64-bit size follows);
// `room` is what the enclosing container has left from the box's start.
std::optional<BoxHeader> parse_box_header(Bytes head, std::uint64_t room) {
    PayloadReader reader(head);
    const std::uint64_t size32 = reader.u32();
    const std::string_view type = reader.four_cc();
    if (!reader.ok()) return std::nullopt;
    BoxHeader header{type, 8, size32};
    // Size 1 announces a 64-bit size after the type, making the header 16 bytes; size 0 stretches
    // the box to the end of its container.
    if (size32 == 1) {
        header.total_length = reader.unsigned_of(8);
        header.header_length = 16;
        if (!reader.ok()) return std::nullopt;
    } else if (size32 == 0) {
        header.total_length = room;
    }
    // The lower bound keeps payload lengths from wrapping and makes every walk advance by at least
    // 8 bytes. A stated size of 4 is refused here, as is 100 with only 60 bytes of room.
    if (header.total_length < header.header_length || header.total_length > room)
        return std::nullopt;
    return header;
}

// Calls visit(type, payload) for each child box of `bytes`; false when a box is malformed.
template <typename Visit>
bool for_each_box(Bytes bytes, Visit visit) {
    std::uint64_t position = 0;
    while (position < bytes.size()) {
        const auto header = parse_box_header(bytes.subspan(position), bytes.size() - position);
        // One to seven leftover bytes cannot hold a header, so they also count as malformed.
        // Earlier children have been visited by then, so callers must drop what they collected
        // when this returns false.
        if (!header) return false;
        visit(header->type, bytes.subspan(position + header->header_length,
                                          header->total_length - header->header_length));
        position += header->total_length;
    }
    return true;
}

// The offset counts from the start of the file or of the "idat" payload, depending on the item's
// construction method.
struct Extent {
    std::uint64_t offset;
    std::uint64_t length;
};

struct ItemLocation {
    unsigned construction_method = 0;
    std::uint16_t data_reference_index = 0;
    std::vector<Extent> extents;
};

// The item ID of the first "infe" (version 2 or 3) of type "Exif".
std::expected<std::optional<std::uint32_t>, ExifLocateError> find_exif_item(Bytes iinf) {
    PayloadReader reader(iinf);
    const std::uint8_t version = reader.u8();
    reader.unsigned_of(3);
    reader.unsigned_of(version == 0 ? 2 : 4);  // entry count; the boxes themselves are walked
    if (!reader.ok()) return std::unexpected(heif_fault("iinf box is truncated"));
    std::optional<std::uint32_t> found;
    bool truncated = false;
    const bool well_formed = for_each_box(reader.rest(), [&](std::string_view type, Bytes payload) {
        // The visitor cannot stop the walk, so the first match is kept by ignoring later boxes,
        // whose headers are still checked.
        if (found || type != "infe") return;
        PayloadReader infe(payload);
        const std::uint8_t infe_version = infe.u8();
        infe.unsigned_of(3);
        // Versions 0 and 1 carry no four-character item type to compare.
        if (infe_version < 2) return;
        const auto item_id = static_cast<std::uint32_t>(infe.unsigned_of(infe_version == 2 ? 2 : 4));
        infe.u16();  // protection index
        const std::string_view item_type = infe.four_cc();
        // An error cannot be returned from inside the visitor, so it is flagged and reported after
        // the walk.
        if (!infe.ok()) truncated = true;
        else if (item_type == "Exif") found = item_id;
    });
    if (!well_formed || truncated) return std::unexpected(heif_fault("iinf box is malformed"));
    return found;
}

// Entries vary in length, so those before the wanted one must be decoded field by field just to
// find where the next starts. Gives none when the ID is not listed.
std::expected<std::optional<ItemLocation>, ExifLocateError> find_item_location(
    Bytes iloc, std::uint32_t wanted_id) {
    PayloadReader reader(iloc);
    const std::uint8_t version = reader.u8();
    reader.unsigned_of(3);
    if (!reader.ok()) return std::unexpected(heif_fault("iloc box is truncated"));
    if (version > 2) return std::unexpected(heif_fault("iloc version " + std::to_string(version) + " is unknown"));
    const std::uint8_t sizes = reader.u8();
    const std::uint8_t more_sizes = reader.u8();
    // Each nibble is a field width in bytes: sizes 0x44 means 4-byte offsets and 4-byte lengths. A
    // width of 0 means the field is absent and reads as 0.
    const unsigned offset_size = sizes >> 4, length_size = sizes & 15;
    const unsigned base_offset_size = more_sizes >> 4;
    const unsigned index_size = version >= 1 ? more_sizes & 15 : 0;
    for (const unsigned size : {offset_size, length_size, base_offset_size, index_size})
        if (size != 0 && size != 4 && size != 8)
            return std::unexpected(heif_fault("iloc field size " + std::to_string(size) + " is invalid"));
    const std::uint64_t item_count = reader.unsigned_of(version < 2 ? 2 : 4);
    // Testing ok() here stops a large item_count from looping on once the bytes have run out.
    for (std::uint64_t i = 0; i < item_count && reader.ok(); ++i) {
        const auto item_id = static_cast<std::uint32_t>(reader.unsigned_of(version < 2 ? 2 : 4));
        ItemLocation location;
        // Version 0 has no such field and keeps method 0, meaning offsets into the file.
        if (version >= 1) location.construction_method = reader.u16() & 15;
        location.data_reference_index = reader.u16();
        const std::uint64_t base_offset = reader.unsigned_of(base_offset_size);
        const std::uint16_t extent_count = reader.u16();
        for (std::uint16_t e = 0; e < extent_count && reader.ok(); ++e) {
            reader.unsigned_of(index_size);
            const std::uint64_t offset = reader.unsigned_of(offset_size);
            const std::uint64_t length = reader.unsigned_of(length_size);
            // Base 1000 with offset 24 gives 1024. The sum is checked for unwanted items too, so
            // an overflow in an earlier entry fails the lookup.
            const auto absolute = base::checked_add(base_offset, offset);
            if (!absolute) return std::unexpected(heif_fault("iloc extent offset overflows"));
            if (item_id == wanted_id) location.extents.push_back({*absolute, length});
        }
        // Must precede the ID test, or a location with half-read extents could be returned.
        if (!reader.ok()) break;
        if (item_id == wanted_id) return location;
    }
    if (!reader.ok()) return std::unexpected(heif_fault("iloc box is truncated"));
    return std::nullopt;
}

// Concatenates the item's extents from `source`; an extent of length 0 runs to the end.
std::expected<std::vector<std::uint8_t>, ExifLocateError> gather_extents(
    ByteSource& source, const std::vector<Extent>& extents) {
    std::vector<Extent> resolved;
    std::uint64_t total = 0;
    for (const Extent& extent : extents) {
        // Checked first so that the subtractions from source.size() below cannot wrap.
        if (extent.offset > source.size())
            return std::unexpected(heif_fault("Exif item lies outside the file"));
        const std::uint64_t length = extent.length == 0 ? source.size() - extent.offset : extent.length;
        const auto sum = base::checked_add(total, length);
        // The running total is also held to the source's size, so overlapping extents cannot make
        // the buffer below larger than the source itself.
        if (length > source.size() - extent.offset || !sum || *sum > source.size())
            return std::unexpected(heif_fault("Exif item lies outside the file"));
        total = *sum;
        resolved.push_back({extent.offset, length});
    }
    std::vector<std::uint8_t> bytes(total);
    std::uint64_t filled = 0;
    for (const Extent& extent : resolved) {
        if (auto read = source.read_exact(extent.offset, std::span(bytes).subspan(filled, extent.length));
            !read)
            return std::unexpected(ExifLocateError::failed(read.error()));
        filled += extent.length;
    }
    return bytes;
}

// The payload of the first top-level "meta" box, or none.
std::expected<std::optional<std::vector<std::uint8_t>>, ExifLocateError> read_meta_box(
    ByteSource& source) {
    std::uint64_t position = 0;
    while (position < source.size()) {
        std::array<std::uint8_t, 16> head{};
        const std::uint64_t room = source.size() - position;
        // Near the end of the file fewer than 16 bytes may remain; 8 are enough unless the box
        // uses a 64-bit size.
        const std::size_t head_length = static_cast<std::size_t>(std::min<std::uint64_t>(16, room));
        if (auto read = source.read_exact(position, std::span(head).first(head_length)); !read)
            return std::unexpected(ExifLocateError::failed(read.error()));
        const auto header = parse_box_header(std::span(head).first(head_length), room);
        if (!header)
            return std::unexpected(heif_fault("box at offset " + std::to_string(position) + " is malformed"));
        if (header->type == "meta") {
            // The size was checked against the file's length above.
            std::vector<std::uint8_t> payload(header->total_length - header->header_length);
            if (auto read = source.read_exact(position + header->header_length, payload); !read)
                return std::unexpected(ExifLocateError::failed(read.error()));
            return payload;
        }
        // Boxes ahead of "meta" are stepped over by their length, without reading their payload.
        position += header->total_length;
    }
    return std::nullopt;
}

}  // namespace

bool is_heif_file_type(std::span<const std::uint8_t> head) {
    // Only the head of the file is at hand and the box may run past it, so no real limit is known;
    // the end is clamped to the bytes held instead. In a 24-byte box with an 8-byte header, the
    // brands compared are at 16 and 20.
    const auto header = parse_box_header(head, UINT64_MAX);
    if (!header || header->type != "ftyp") return false;
    const std::uint64_t end = std::min<std::uint64_t>(header->total_length, head.size());
    // Major brand and minor version come first; the compatible brands follow.
    for (std::uint64_t at = header->header_length + 8; at + 4 <= end; at += 4) {
        const std::string_view brand(reinterpret_cast<const char*>(head.data() + at), 4);
        if (brand == "mif1" || brand == "msf1") return true;
    }
    return false;
}

std::expected<std::vector<std::uint8_t>, ExifLocateError> read_heif_exif_block(ByteSource& source) {
    auto meta = read_meta_box(source);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return std::unexpected(ExifLocateError::no_block());
    const Bytes meta_bytes(**meta);
    // The payload opens with 4 bytes of version and flags, which are skipped to reach the child
    // boxes.
    if (meta_bytes.size() < 4) return std::unexpected(heif_fault("meta box is truncated"));
    Bytes iinf, iloc, idat;
    bool has_iinf = false, has_iloc = false;
    const bool well_formed = for_each_box(meta_bytes.subspan(4), [&](std::string_view type, Bytes payload) {
        // The first "iinf" and "iloc" win, tracked by flags because a present box may have an
        // empty payload.
        if (type == "iinf" && !has_iinf) iinf = payload, has_iinf = true;
        else if (type == "iloc" && !has_iloc) iloc = payload, has_iloc = true;
        else if (type == "idat" && idat.empty()) idat = payload;
    });
    if (!well_formed) return std::unexpected(heif_fault("meta box is malformed"));
    if (!has_iinf) return std::unexpected(ExifLocateError::no_block());
    auto item_id = find_exif_item(iinf);
    if (!item_id) return std::unexpected(item_id.error());
    if (!*item_id) return std::unexpected(ExifLocateError::no_block());
    // Lacking "iinf" just means no Exif, but once an Exif item is listed, a missing location is a
    // fault.
    if (!has_iloc) return std::unexpected(heif_fault("Exif item has no location"));
    auto location = find_item_location(iloc, **item_id);
    if (!location) return std::unexpected(location.error());
    if (!*location) return std::unexpected(heif_fault("Exif item has no location"));
    // Index 0 stands for this same file.
    if ((*location)->data_reference_index != 0)
        return std::unexpected(heif_fault("Exif item lies in another file"));

    // A placeholder error, replaced in cases 0 and 1; the default case returns before it could be
    // seen.
    std::expected<std::vector<std::uint8_t>, ExifLocateError> item = std::unexpected(heif_fault(""));
    switch ((*location)->construction_method) {
        case 0: item = gather_extents(source, (*location)->extents); break;
        case 1: {
            // Wrapping "idat" as a source makes offsets relative to its payload and applies the
            // same bounds checks as for the file.
            MemoryByteSource idat_source(idat);
            item = gather_extents(idat_source, (*location)->extents);
            break;
        }
        default:
            return std::unexpected(heif_fault("Exif item construction method " +
                                             std::to_string((*location)->construction_method) +
                                             " is not supported"));
    }
    if (!item) return item;
    // The item starts with the offset of the TIFF header after this 4-byte field.
    PayloadReader prefix(*item);
    const std::uint64_t header_offset = prefix.u32();
    // ok() guarantees at least 4 bytes, so the subtraction cannot wrap. An offset equal to the
    // remaining length passes and leaves an empty block.
    if (!prefix.ok() || header_offset > item->size() - 4)
        return std::unexpected(heif_fault("Exif item's TIFF header offset lies outside the item"));
    // Drops the offset field and whatever precedes the TIFF header: an offset of 6 removes 10
    // bytes.
    item->erase(item->begin(), item->begin() + static_cast<std::ptrdiff_t>(4 + header_offset));
    return item;
}

}  // namespace vantu::core::photo_metadata
