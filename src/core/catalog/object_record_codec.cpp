/*
 * Writes catalogued objects in a compact binary form and reads objects and their detail records
 * back. Encoding appends to the caller's buffer; decoding moves one cursor front to back, so the
 * order of the read calls is the format itself, with no field names or offsets to recover by.
 * Small read functions are combined by handing them to the reader's optional and list helpers, and
 * the first failure ends the whole decode with its text. Outline rings are left empty, their
 * vertex slices gathered on the side in reading order.
 */
#include "core/catalog/object_record_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "base/leb128.hpp"
#include "base/little_endian.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace vantu::core::catalog {
namespace {

template <class T>
using Decoded = std::expected<T, std::string>;

constexpr std::size_t max_reserved_bytes = std::size_t{1} << 20;

// The length prefix counts bytes, not characters, which is what CompactReader::text expects.
void write_text(std::vector<std::byte>& buffer, const std::string& text) {
    base::write_length_prefixed_bytes(buffer, std::as_bytes(std::span(text.data(), text.size())));
}

template <class T>
void write_le(std::vector<std::byte>& buffer, T value) {
    const auto bytes = std::bit_cast<std::array<std::byte, sizeof(T)>>(value);
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

// An absent value is the single byte 0; a present one is the byte 1 and four bytes of float, five
// in all. CompactReader::optional relies on exactly this shape.
void write_optional_f32(std::vector<std::byte>& buffer, const std::optional<float>& value) {
    buffer.push_back(std::byte{value ? std::uint8_t{1} : std::uint8_t{0}});
    if (value) write_le(buffer, *value);
}

// Reads the encoding front to back; every read fails with the text the caller shows.
class CompactReader {
public:
    // The reader keeps a view, not a copy, so the bytes must outlive it. The strings and vectors
    // it returns own their data.
    explicit CompactReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    // The cursor is passed to read_varint, which moves it on. Running out of input gets the same
    // text as a short fixed-size read; any other fault is reported as a varint that did not end.
    Decoded<std::uint64_t> varint(unsigned bits) {
        auto value = base::read_varint(bytes_, at_, bits);
        if (value) return *value;
        if (value.error() == base::VarintFault::end_of_input) return end_of_buffer();
        return std::unexpected("Found a varint that didn't terminate");
    }

    // Accepts indices 0 to variant_count - 1. The test comes before the narrowing, so an unknown
    // index is an error and cannot turn into a valid one by losing its high bits.
    Decoded<std::uint32_t> variant(std::uint32_t variant_count) {
        const std::uint64_t index = VANTU_TRY(varint(32));
        if (index >= variant_count) {
            return std::unexpected("Deserialization failed: variant index " + std::to_string(index) +
                                   " is out of range");
        }
        return static_cast<std::uint32_t>(index);
    }

    template <class T>
    Decoded<T> fixed() {
        // The remaining size is found by subtraction, which needs at_ never to pass the end; each
        // read therefore checks before it advances.
        VANTU_RETURN_IF(bytes_.size() - at_ < sizeof(T), end_of_buffer().error());
        const T value = base::load_little_endian<T>(bytes_.data() + at_);
        at_ += sizeof(T);
        return value;
    }

    // Only the bytes 0 and 1 are accepted; a 2 fails the decode instead of counting as true.
    Decoded<bool> boolean() {
        const auto byte = VANTU_TRY(fixed<std::uint8_t>());
        VANTU_RETURN_IF(byte > 1, std::string("Found a bool that wasn't 0 or 1"));
        return byte == 1;
    }

    // Calls read only after the tag 1; the tag 0 consumes just its own byte. The result type comes
    // from what read returns, so read must yield a Decoded value.
    template <class Read>
    auto optional(Read read) -> Decoded<std::optional<typename std::invoke_result_t<Read, CompactReader&>::value_type>> {
        const auto tag = VANTU_TRY(fixed<std::uint8_t>());
        VANTU_RETURN_IF(tag > 1, std::string("Found an Option discriminant that wasn't 0 or 1"));
        if (tag == 0) return std::nullopt;
        return VANTU_TRY(read(*this));
    }

    Decoded<std::string> text() {
        const std::uint64_t length = VANTU_TRY(varint(64));
        // The length comes from the data and may be as large as 64 bits allow. Comparing it with
        // the bytes left avoids the sum at_ + length, which could wrap and pass the test.
        VANTU_RETURN_IF(length > bytes_.size() - at_, end_of_buffer().error());
        std::string value(reinterpret_cast<const char*>(bytes_.data() + at_), length);
        at_ += length;
        VANTU_RETURN_IF(!base::is_valid_utf8(value), std::string("Tried to parse invalid utf-8"));
        return value;
    }

    // A counted sequence; a declared count reserves at most 1 MiB, and nothing when it
    // exceeds the bytes left, so a forged count allocates no more than its elements do.
    template <class Read>
    auto list(Read read) -> Decoded<std::vector<typename std::invoke_result_t<Read, CompactReader&>::value_type>> {
        using Element = typename std::invoke_result_t<Read, CompactReader&>::value_type;
        const std::uint64_t count = VANTU_TRY(varint(64));
        std::vector<Element> elements;
        // Each element type read here takes at least one byte, so a count above the bytes left
        // cannot succeed; the loop below then fails at the end of the buffer.
        if (count <= bytes_.size() - at_) {
            // For an element of 32 bytes the cap is 1048576 / 32 = 32768 elements reserved. A
            // longer list still decodes, growing as its elements arrive.
            elements.reserve(std::min<std::uint64_t>(count, max_reserved_bytes / sizeof(Element)));
        }
        for (std::uint64_t i = 0; i < count; ++i) elements.push_back(VANTU_TRY(read(*this)));
        return elements;
    }

private:
    static std::unexpected<std::string> end_of_buffer() {
        return std::unexpected(std::string("Hit the end of buffer, expected more data"));
    }

    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
};

// Free functions that forward to the reader's members, so that they can be passed to optional and
// list, which call read(reader).
Decoded<std::string> read_text(CompactReader& reader) { return reader.text(); }
Decoded<float> read_f32(CompactReader& reader) { return reader.fixed<float>(); }

// Mirrors encode_catalog_object field by field. A field added, dropped or moved in one must change
// in the other too, or the following bytes are read as the wrong fields.
Decoded<CatalogObject> read_catalog_object(CompactReader& reader) {
    CatalogObject object;
    object.kind = static_cast<std::uint8_t>(VANTU_TRY(reader.variant(object_kind_count)));
    object.ra_deg = VANTU_TRY(reader.fixed<double>());
    object.dec_deg = VANTU_TRY(reader.fixed<double>());
    // The order in these pointer lists is the stored order, not a free choice: swapping two floats
    // here would exchange their values without any error.
    for (std::optional<float>* field : {&object.magnitude, &object.major_axis_arcmin, &object.minor_axis_arcmin,
                                        &object.position_angle_deg}) {
        *field = VANTU_TRY(reader.optional(read_f32));
    }
    for (std::string* field : {&object.designation, &object.common_name, &object.object_id, &object.source}) {
        *field = VANTU_TRY(reader.text());
    }
    for (std::vector<std::string>* field :
         {&object.aliases, &object.other_names, &object.alternate_ids, &object.related_ids}) {
        *field = VANTU_TRY(reader.list(read_text));
    }
    return object;
}

// Two required texts, then an optional one, which takes a tag byte even when absent.
Decoded<MemberIdentifier> read_identifier(CompactReader& reader) {
    MemberIdentifier identifier;
    identifier.key = VANTU_TRY(reader.text());
    identifier.value = VANTU_TRY(reader.text());
    identifier.extra = VANTU_TRY(reader.optional(read_text));
    return identifier;
}

// A member embeds a whole object record without a length of its own, so a change to the object
// encoding changes detail records as well.
Decoded<DetailMember> read_member(CompactReader& reader) {
    DetailMember member;
    member.member_id = VANTU_TRY(reader.text());
    member.source = VANTU_TRY(reader.text());
    member.object = VANTU_TRY(read_catalog_object(reader));
    member.identifiers = VANTU_TRY(reader.list(read_identifier));
    return member;
}

Decoded<DetailName> read_name(CompactReader& reader) {
    DetailName name;
    // Indices 0 to 4 pass and 5 is refused, so the cast to one byte loses nothing.
    name.name_kind = static_cast<std::uint8_t>(VANTU_TRY(reader.variant(5)));
    name.name = VANTU_TRY(reader.text());
    name.object_ref = VANTU_TRY(reader.text());
    name.qualifier = VANTU_TRY(reader.text());
    return name;
}

Decoded<DetailLink> read_link(CompactReader& reader) {
    DetailLink link;
    link.link_kind = static_cast<std::uint8_t>(VANTU_TRY(reader.variant(5)));
    link.from_ref = VANTU_TRY(reader.optional(read_text));
    link.to_ref = VANTU_TRY(reader.optional(read_text));
    link.label = VANTU_TRY(reader.text());
    return link;
}

// Shapes and their geometry; ring slices are collected in reading order for resolution.
class ShapeReader {
public:
    explicit ShapeReader(std::vector<RingReference>& rings) : rings_(rings) {}

    // Both enumerations are checked as they are read, against 5 and 4 variants. The geometry comes
    // last and carries its own variant index.
    Decoded<DetailShape> operator()(CompactReader& reader) const {
        DetailShape shape;
        shape.shape_id = VANTU_TRY(reader.text());
        shape.object_ref = VANTU_TRY(reader.text());
        shape.shape_kind = static_cast<std::uint8_t>(VANTU_TRY(reader.variant(5)));
        shape.shape_subkind = static_cast<std::uint8_t>(VANTU_TRY(reader.variant(4)));
        shape.first_note = VANTU_TRY(reader.text());
        shape.second_note = VANTU_TRY(reader.text());
        shape.geometry = VANTU_TRY(geometry(reader));
        return shape;
    }

private:
    Decoded<ShapeGeometry> geometry(CompactReader& reader) const {
        // The variant check has already refused indices of 3 and above, so the default branch is
        // index 2 alone.
        switch (VANTU_TRY(reader.variant(3))) {
            case 0: {
                PointGeometry point;
                point.ra_deg = VANTU_TRY(reader.fixed<double>());
                point.dec_deg = VANTU_TRY(reader.fixed<double>());
                return point;
            }
            case 1: {
                EllipseGeometry ellipse;
                ellipse.ra_deg = VANTU_TRY(reader.fixed<double>());
                ellipse.dec_deg = VANTU_TRY(reader.fixed<double>());
                ellipse.major_axis_arcmin = VANTU_TRY(reader.fixed<float>());
                ellipse.minor_axis_arcmin = VANTU_TRY(reader.optional(read_f32));
                ellipse.position_angle_deg = VANTU_TRY(reader.optional(read_f32));
                return ellipse;
            }
            default: {
                OutlineGeometry outline;
                outline.label = VANTU_TRY(reader.optional(read_text));
                outline.rings = VANTU_TRY(reader.list([this](CompactReader& r) { return ring(r); }));
                return outline;
            }
        }
    }

    // Keeps the flag in the ring and appends the slice to the shared list, which pairs them by
    // position. If the first shape has two rings, the second is a point and the third has one
    // ring, slices 0 and 1 belong to the first shape and slice 2 to the third.
    Decoded<OutlineRing> ring(CompactReader& reader) const {
        OutlineRing ring;
        ring.ring_flag = VANTU_TRY(reader.boolean());
        const std::uint64_t first = VANTU_TRY(reader.varint(64));
        const auto count = static_cast<std::uint32_t>(VANTU_TRY(reader.varint(32)));
        rings_.push_back({first, count});
        return ring;
    }

    // A reference, so the copies made when this reader is passed by value still append to the one
    // vector, even from const methods. The vector must outlive them.
    std::vector<RingReference>& rings_;
};

}  // namespace

// Appends after whatever the buffer already holds. The fields must follow the order in which
// read_catalog_object takes them.
void encode_catalog_object(std::vector<std::byte>& buffer, const CatalogObject& object) {
    buffer.push_back(std::byte{object.kind});  // kinds are below 128: the varint is this byte
    write_le(buffer, object.ra_deg);
    write_le(buffer, object.dec_deg);
    for (const auto* field :
         {&object.magnitude, &object.major_axis_arcmin, &object.minor_axis_arcmin, &object.position_angle_deg}) {
        write_optional_f32(buffer, *field);
    }
    for (const auto* field : {&object.designation, &object.common_name, &object.object_id, &object.source}) {
        write_text(buffer, *field);
    }
    for (const auto* field : {&object.aliases, &object.other_names, &object.alternate_ids, &object.related_ids}) {
        // The element count goes first, as CompactReader::list expects; an empty list is the
        // single byte 0.
        base::write_varint_u64(buffer, field->size());
        for (const std::string& text : *field) write_text(buffer, text);
    }
}

std::expected<DecodedObjectDetails, std::string> decode_object_details(std::span<const std::byte> bytes) {
    CompactReader reader(bytes);
    DecodedObjectDetails decoded;
    ObjectDetails& details = decoded.details;
    details.object_id = VANTU_TRY(reader.text());
    details.members = VANTU_TRY(reader.list(read_member));
    details.names = VANTU_TRY(reader.list(read_name));
    details.links = VANTU_TRY(reader.list(read_link));
    // The slices are passed on as read, since the vertex section they point into is not at hand
    // here. On a failure the partly filled result is dropped with them.
    details.shapes = VANTU_TRY(reader.list(ShapeReader(decoded.rings)));
    return decoded;
}

}  // namespace vantu::core::catalog
