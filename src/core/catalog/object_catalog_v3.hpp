#pragma once

// The table layout of the object catalog ("VANTUOB3"): a 104-byte header, fixed 84-byte
// object records, a declination-band tile table with its candidate array, a name index
// sorted by name key, list entries and a string pool. It stands alone as a whole file or
// as the canonical section of a sectioned file; records are decoded on demand from the map.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/catalog_object.hpp"
#include "core/catalog/dec_band_tiling.hpp"
#include "platform/files/memory_map.hpp"

namespace vantu::core::catalog {

using SharedMemoryMap = std::shared_ptr<const platform::ReadOnlyMemoryMap>;

// A table that passed open_object_table: every table below lies inside it. Offsets are
// relative to the table's first byte.
struct ObjectTable {
    SharedMemoryMap map;
    DecBandTiling tiling;
    std::uint64_t offset = 0;  // of the table within the map
    std::uint64_t length = 0;
    std::uint32_t object_count = 0;     // N
    std::uint32_t tile_count = 0;       // T
    std::uint32_t candidate_count = 0;  // C
    std::uint32_t name_count = 0;       // M
    std::uint32_t list_count = 0;       // L
    std::uint64_t string_pool_size = 0;
    std::uint64_t records_offset = 0;
    std::uint64_t tiles_offset = 0;
    std::uint64_t candidates_offset = 0;
    std::uint64_t names_offset = 0;
    std::uint64_t lists_offset = 0;
    std::uint64_t strings_offset = 0;

    std::span<const std::byte> bytes() const { return map->bytes().subspan(offset, length); }
};

// One entry of the name index: a normalized key and the name as filed, both in the pool.
struct NameIndexEntry {
    std::uint32_t key_offset;
    std::uint16_t key_length;
    std::uint32_t name_offset;
    std::uint16_t name_length;
    std::uint32_t object_index;
};

inline constexpr std::size_t object_table_header_size = 104;
inline constexpr std::size_t object_record_size = 84;

// Checks the header of the table at (offset, length) of the map.
std::expected<ObjectTable, CatalogIoError> open_object_table(SharedMemoryMap map, std::uint64_t offset,
                                                             std::uint64_t length);

std::expected<CatalogObject, CatalogIoError> read_object_record(const ObjectTable& table, std::uint64_t index);

// A UTF-8 text of the string pool; it lives as long as the table's map.
std::expected<std::string_view, CatalogIoError> read_table_string(const ObjectTable& table, std::uint64_t offset,
                                                                  std::uint64_t length);

std::expected<std::vector<std::string>, CatalogIoError> read_table_string_list(const ObjectTable& table,
                                                                               std::uint64_t first,
                                                                               std::uint64_t count);

std::expected<NameIndexEntry, CatalogIoError> read_name_index_entry(const ObjectTable& table, std::uint64_t i);

// The `size` bytes at `position` of the table, checked against overflow and the table's end.
std::expected<const std::byte*, CatalogIoError> table_bytes_at(const ObjectTable& table, std::uint64_t position,
                                                               std::uint64_t size);

}  // namespace vantu::core::catalog
