#pragma once

// The sectioned layout of the object catalog ("VANTUOB" and a zero byte): a 64-byte header
// and a directory of 96-byte section entries. The required CANONICAL_V3 section is a whole
// table layout; optional sections hold stored detail records, outline vertices, provenance
// and a capabilities word. Unknown optional sections are skipped, unknown required ones
// refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/object_catalog_v3.hpp"
#include "core/catalog/object_details.hpp"

namespace vantu::core::catalog {

using SectionName = std::array<char, 16>;

struct ObjectSection {
    SectionName name{};  // ASCII padded with zero bytes; all 16 bytes compare
    std::uint16_t schema_version = 0;
    std::uint16_t schema_revision = 0;
    std::uint32_t flags = 0;
    std::uint32_t instance = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t item_count = 0;
    std::uint32_t item_size = 0;
    std::array<std::byte, 32> digest{};

    bool required() const { return (flags & 1) != 0; }
};

struct SectionedObjectCatalog {
    ObjectTable table;                   // of CANONICAL_V3
    std::vector<ObjectSection> sections;  // known sections, in directory order
    std::size_t canonical = 0;            // positions in `sections`
    std::optional<std::size_t> detail_index;  // with detail_data, or neither
    std::optional<std::size_t> detail_data;
    std::optional<std::size_t> provenance_json;
    std::optional<std::size_t> outline_vertices;
    std::uint64_t capabilities = 0;  // no bit is interpreted
    std::uint32_t unknown_section_count = 0;
    SharedMemoryMap map;
};

std::expected<SectionedObjectCatalog, CatalogIoError> open_sectioned_object_catalog(SharedMemoryMap map);

// The position of the only section called `name` (padded to 16 bytes), none when absent.
std::expected<std::optional<std::size_t>, CatalogIoError> find_singleton_section(
    const std::vector<ObjectSection>& sections, std::string_view name);

// The stored detail record of canonical record `index`, with its outline rings resolved;
// none when the catalog has no detail sections.
std::expected<std::optional<ObjectDetails>, CatalogIoError> read_stored_object_details(
    const SectionedObjectCatalog& catalog, std::uint64_t index);

}  // namespace vantu::core::catalog
