/*
 * Reads vector and matrix properties into arrays of doubles. The type attribute selects an element
 * type, the count attributes give the shape and the expected byte size, and
 * read_property_block_bytes then fetches the stored bytes, verifies the checksum, decompresses and
 * unshuffles, in that order. Elements are converted last, using the byte order reported with the
 * bytes. An absent property is an empty result, not an error, and failures of the array readers
 * are texts that begin with the property's key.
 */
#include "xisf/xisf_property_values.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "xisf/xisf_block.hpp"
#include "xisf/xisf_checksum.hpp"
#include "xisf/xisf_decompression.hpp"
#include "xisf/xisf_text.hpp"

namespace vantu::xisf {

namespace {

enum class ElementType { I8, UI8, I16, UI16, I32, UI32, I64, UI64, F32, F64 };

struct ElementTypeName {
    std::string_view name;
    ElementType type;
    std::size_t width;
};

// The width sets both the expected block size and the step between elements, so it must equal the
// size that element_value loads for the type.
constexpr std::array<ElementTypeName, 10> kElementTypes{{
    {"I8", ElementType::I8, 1},   {"UI8", ElementType::UI8, 1},   {"I16", ElementType::I16, 2},
    {"UI16", ElementType::UI16, 2}, {"I32", ElementType::I32, 4}, {"UI32", ElementType::UI32, 4},
    {"I64", ElementType::I64, 8}, {"UI64", ElementType::UI64, 8}, {"F32", ElementType::F32, 4},
    {"F64", ElementType::F64, 8},
}};

// Turns the short names into the form element type plus "Vector" or "Matrix", which the lookup in
// read_real_array_property takes apart; other names come back unchanged.
std::string_view canonical_type_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> aliases{{
        {"Vector", "F64Vector"}, {"Matrix", "F64Matrix"}, {"IVector", "I32Vector"}, {"IMatrix", "I32Matrix"},
        {"UIVector", "UI32Vector"}, {"UIMatrix", "UI32Matrix"}, {"ByteArray", "UI8Vector"},
        {"ByteMatrix", "UI8Matrix"},
    }};
    for (const auto& [alias, canonical] : aliases)
        if (name == alias) return canonical;
    return name;
}

template <class Bits>
Bits load(const std::byte* at, bool big_endian) {
    Bits bits;
    // Copied because an element inside a byte block need not be aligned for its type.
    std::memcpy(&bits, at, sizeof bits);
    if constexpr (sizeof(Bits) > 1)
        if (big_endian) bits = std::byteswap(bits);
    return bits;
}

// Integers are loaded unsigned, so that the swap works on plain bits, and then cast for the sign:
// the I8 byte FF becomes -1.
double element_value(ElementType type, const std::byte* at, bool big) {
    switch (type) {
        case ElementType::I8: return static_cast<std::int8_t>(load<std::uint8_t>(at, big));
        case ElementType::UI8: return load<std::uint8_t>(at, big);
        case ElementType::I16: return static_cast<std::int16_t>(load<std::uint16_t>(at, big));
        case ElementType::UI16: return load<std::uint16_t>(at, big);
        case ElementType::I32: return static_cast<std::int32_t>(load<std::uint32_t>(at, big));
        case ElementType::UI32: return load<std::uint32_t>(at, big);
        // A double is exact for integers up to 2^53; larger 64-bit values may be rounded.
        case ElementType::I64: return static_cast<double>(static_cast<std::int64_t>(load<std::uint64_t>(at, big)));
        case ElementType::UI64: return static_cast<double>(load<std::uint64_t>(at, big));
        case ElementType::F32: return std::bit_cast<float>(load<std::uint32_t>(at, big));
        case ElementType::F64: return std::bit_cast<double>(load<std::uint64_t>(at, big));
    }
    return 0.0;
}

std::string keyed(std::string_view key, std::string_view message) { return std::string(key) + " " + std::string(message); }

// The block's stored bytes, from the header load or the element's text.
XisfResult<std::pair<std::vector<std::byte>, const XisfElement*>> stored_property_bytes(const XisfElement& element,
                                                                                         std::string_view location) {
    // Bytes that are already loaded win over whatever the location says. The pointer in the pair
    // is set only for an embedded block, where it names the Data child.
    if (element.block) return std::pair(*element.block, nullptr);
    // The 7 skips "inline:", so "inline:base64" passes "base64" as the encoding.
    if (location.starts_with("inline:"))
        return std::pair(VANTU_TRY(decode_text_block(element.content, location.substr(7))), nullptr);
    if (location == "embedded") {
        // The first Data child decides; later ones are not looked at.
        for (const XisfElement& child : element.children) {
            if (!has_local_name(child, "Data")) continue;
            const std::string* encoding = child.attribute("encoding");
            if (encoding == nullptr) return std::unexpected(XisfError::malformed("Data element has no encoding"));
            return std::pair(VANTU_TRY(decode_text_block(child.content, *encoding)), &child);
        }
        return std::unexpected(XisfError::malformed("embedded block has no Data element"));
    }
    // Any other location needs its bytes to be in element.block beforehand.
    return std::unexpected(XisfError::malformed("data block " + std::string(location) + " was not loaded"));
}

}  // namespace

std::expected<std::uint64_t, std::string> read_count_attribute(const XisfElement& element, std::string_view key,
                                                               std::string_view attribute) {
    const std::string* text = element.attribute(attribute);
    // The error made up for a missing attribute is never shown; missing and unparsable counts get
    // the same message below.
    const auto count = text ? parse_unsigned_decimal(*text) : std::unexpected(XisfError::not_xisf());
    if (!count) return std::unexpected(std::string(key) + " has no valid " + std::string(attribute) + " attribute");
    return *count;
}

XisfResult<PropertyBlockBytes> read_property_block_bytes(const XisfElement& element,
                                                         std::optional<std::uint64_t> expected_size) {
    const std::string* location_text = element.attribute("location");
    if (location_text == nullptr) return std::unexpected(XisfError::malformed("data block has no location"));
    // data_child points into the element's children, so the element must stay in place while it is
    // used.
    auto [stored, data_child] = VANTU_TRY(stored_property_bytes(element, base::trim_white_space(*location_text)));
    // An embedded block is described by its Data child, with the property's own attributes passed
    // along as second source.
    const AttributeMap& primary = data_child ? data_child->attributes : element.attributes;
    BlockDescriptor block =
        VANTU_TRY(read_block_encoding(primary, element.attributes, InlineLocation{std::move(stored)}, expected_size));
    // A reference into the descriptor, not a copy; it is good only until the bytes are moved out
    // below.
    const std::vector<std::byte>& bytes = std::get<InlineLocation>(block.location).bytes;
    // The checksum is taken over the stored bytes, so it has to be verified before decompression.
    if (block.checksum) {
        BlockChecksum checksum = VANTU_TRY(BlockChecksum::parse(*block.checksum));
        checksum.update(bytes);
        VANTU_TRY(checksum.verify());
    }
    // The byte order is only passed on; swapping is left to whoever interprets the elements.
    PropertyBlockBytes result{{}, block.byte_order == ByteOrder::Big};
    if (!block.compression) {
        result.bytes = std::move(std::get<InlineLocation>(block.location).bytes);
        return result;
    }
    BlockByteSource source = BlockByteSource::memory(bytes);
    base::Buffer<std::byte> plain = VANTU_TRY(decompress_block(source, block));
    // Shuffling is done before compression, so it is undone after decompression.
    if (const auto item_size = block.compression->shuffle_item_size)
        plain = VANTU_TRY(unshuffle_bytes(plain.span(), *item_size));
    result.bytes.assign(plain.data(), plain.data() + plain.size());
    return result;
}

// Three outcomes: nothing when the key is absent, an error text when the property is unusable,
// otherwise the array with its values in stored order.
PropertyRead read_real_array_property(const SolutionPropertyMap& properties, std::string_view key) {
    const auto found = properties.find(key);
    if (found == properties.end()) return std::nullopt;
    const XisfElement& element = found->second;
    const std::string* type_text = element.attribute("type");
    // A missing type becomes empty text and fails as an unknown type below.
    const std::string_view written = base::trim_white_space(type_text ? std::string_view(*type_text) : "");
    const std::string_view type_name = canonical_type_name(written);
    const bool is_vector = type_name.ends_with("Vector");
    // Stays null unless the name ends in one of the two suffixes and its front part is in the
    // table. Both suffixes have six letters, so "F64Vector" leaves "F64".
    const ElementTypeName* element_type = nullptr;
    if (is_vector || type_name.ends_with("Matrix"))
        for (const ElementTypeName& candidate : kElementTypes)
            if (type_name.substr(0, type_name.size() - 6) == candidate.name) element_type = &candidate;
    if (element_type == nullptr)
        return std::unexpected(keyed(key, "has type " + std::string(written) + ", not a real vector or matrix"));

    RealArray array;
    if (is_vector) {
        // A vector is held as a matrix with one column.
        array.rows = VANTU_TRY(read_count_attribute(element, key, "length"));
        array.columns = 1;
    } else {
        array.rows = VANTU_TRY(read_count_attribute(element, key, "rows"));
        array.columns = VANTU_TRY(read_count_attribute(element, key, "columns"));
    }
    std::uint64_t byte_count;
    // A wrapped product would let a huge shape pass with a small size: 2^32 rows, 2^29 columns and
    // width 8 would give 0.
    if (__builtin_mul_overflow(array.rows, array.columns, &byte_count) ||
        __builtin_mul_overflow(byte_count, element_type->width, &byte_count))
        return std::unexpected(keyed(key, "is too large"));
    auto block = read_property_block_bytes(element, byte_count);
    if (!block) return std::unexpected(std::string(key) + ": " + block.error().text());
    // Counted from the bytes obtained, so the loop stays inside the block; a 3 x 3 F64 matrix has
    // 72 bytes and gives 9 values.
    const std::size_t count = block->bytes.size() / element_type->width;
    array.values.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        array.values[i] = element_value(element_type->type, block->bytes.data() + i * element_type->width, block->big_endian);
    return array;
}

PropertyRead read_real_matrix_property(const SolutionPropertyMap& properties, std::string_view key,
                                       std::uint64_t columns, std::optional<std::uint64_t> rows) {
    auto array = VANTU_TRY(read_real_array_property(properties, key));
    // The column count must match, the row count just when the caller gives one. An absent
    // property skips the check and is returned empty.
    if (array && (array->columns != columns || (rows && array->rows != *rows)))
        return std::unexpected(keyed(key, "has inconsistent dimensions"));
    return array;
}

PropertyRead read_real_vector_property(const SolutionPropertyMap& properties, std::string_view key,
                                       std::optional<std::uint64_t> length) {
    auto array = VANTU_TRY(read_real_array_property(properties, key));
    // Looks at the shape and not at the type name, so a matrix with a single column is accepted as
    // well.
    if (array && (array->columns != 1 || (length && array->rows != *length)))
        return std::unexpected(keyed(key, "has an inconsistent length"));
    return array;
}

}  // namespace vantu::xisf
