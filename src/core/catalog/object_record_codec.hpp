#pragma once

// The compact binary record encoding of catalogued objects and their detail records:
// unsigned LEB128 varints for integers, counts and lengths, little-endian floats, one-byte
// booleans and option tags, enumerations as varint indices, fields back to back.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/catalog_object.hpp"
#include "core/catalog/object_details.hpp"

namespace vantu::core::catalog {

// Appends the object's encoding, its floats bit for bit.
void encode_catalog_object(std::vector<std::byte>& buffer, const CatalogObject& object);

// An outline ring as stored: its slice of the outline vertex section.
struct RingReference {
    std::uint64_t first_vertex;
    std::uint32_t vertex_count;
};

// A decoded detail record whose outline rings are still empty; `rings` lists their stored
// slices shape by shape, ring by ring.
struct DecodedObjectDetails {
    ObjectDetails details;
    std::vector<RingReference> rings;
};

// Decodes one record from the start of `bytes`; bytes after it are ignored. The error is
// the decoding failure's text.
std::expected<DecodedObjectDetails, std::string> decode_object_details(std::span<const std::byte> bytes);

}  // namespace vantu::core::catalog
