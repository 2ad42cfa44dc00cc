/*
 * Checks and reads the memory-mapped object table, which may be a whole file or a section of a
 * larger one. open_object_table recomputes where each section must begin from the counts in the
 * header and accepts the table only if the stored offsets agree. The readers then rely on those
 * offsets and check just the index or reference they are given. Records hold no text themselves:
 * they refer to the string pool directly, or to a range of the list section whose entries refer to
 * the pool.
 */
#include "core/catalog/object_catalog_v3.hpp"

#include <cmath>
#include <cstring>

#include "base/little_endian.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace vantu::core::catalog {
namespace {

constexpr std::uint32_t max_band_count = 4096;
constexpr std::size_t name_entry_size = 16;
constexpr std::size_t list_entry_size = 6;

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
std::uint64_t align8(std::uint64_t value) { return (value + 7) / 8 * 8; }

template <class T>
T load(const std::byte* at) {
    return base::load_little_endian<T>(at);
}

// A list entry: a string reference of the pool.
std::expected<std::string, CatalogIoError> read_list_entry(const ObjectTable& table, std::uint64_t j) {
    // This check also keeps the multiplication below small, since list_count is a 32-bit number in
    // the header.
    VANTU_RETURN_IF(j >= table.list_count, invalid_catalog_data("object list string index is out of bounds"));
    const std::byte* entry = table.bytes().data() + table.lists_offset + list_entry_size * j;
    return std::string(VANTU_TRY(read_table_string(table, load<std::uint32_t>(entry), load<std::uint16_t>(entry + 4))));
}

}  // namespace

// Offsets in the header, and those kept in the table, count from the start of the table and not of
// the mapping. That lets the same bytes be opened at any `offset` of a container.
std::expected<ObjectTable, CatalogIoError> open_object_table(SharedMemoryMap map, std::uint64_t offset,
                                                             std::uint64_t length) {
    std::uint64_t end;
    // The sum is tested for wrapping first, as a huge offset could otherwise yield a small end
    // that passes.
    VANTU_RETURN_IF(__builtin_add_overflow(offset, length, &end) || end > map->size(),
                    invalid_catalog_data("v3 object catalog section is out of bounds"));
    const std::byte* header = map->bytes().data() + offset;
    // The length test must come first: it guarantees that the magic and the header fields loaded
    // below lie inside the section.
    VANTU_RETURN_IF(length < object_table_header_size || std::memcmp(header, "VANTUOB3", 8) != 0,
                    invalid_catalog_data("not a vantu v3 object catalog"));
    // The band count is limited before it is used because dec_band_tile_layout needs at least one
    // band and allocates in proportion to it.
    const auto band_count = load<std::uint32_t>(header + 12);
    VANTU_RETURN_IF(load<std::uint32_t>(header + 8) != object_table_header_size || band_count < 1 ||
                        band_count > max_band_count,
                    invalid_catalog_data("invalid object catalog header"));
    ObjectTable table;
    table.offset = offset;
    table.length = length;
    table.object_count = load<std::uint32_t>(header + 16);
    table.tile_count = load<std::uint32_t>(header + 20);
    table.candidate_count = load<std::uint32_t>(header + 24);
    table.name_count = load<std::uint32_t>(header + 28);
    table.list_count = load<std::uint32_t>(header + 32);
    table.string_pool_size = load<std::uint64_t>(header + 40);

    // Counts are 32-bit: only the string pool size can overflow 64 bits.
    const std::uint64_t records = object_table_header_size;
    // Sections follow one another in file order, each starting on an 8-byte boundary. Only
    // sections whose entries are not a multiple of 8 bytes need rounding before the next: three
    // list entries take 18 bytes, so the strings begin 24 bytes after the lists.
    const std::uint64_t tiles = align8(records + object_record_size * std::uint64_t{table.object_count});
    const std::uint64_t candidates = tiles + 8 * std::uint64_t{table.tile_count};
    const std::uint64_t names = align8(candidates + 4 * std::uint64_t{table.candidate_count});
    const std::uint64_t lists = names + name_entry_size * std::uint64_t{table.name_count};
    const std::uint64_t strings = align8(lists + list_entry_size * std::uint64_t{table.list_count});
    std::uint64_t total;
    VANTU_RETURN_IF(__builtin_add_overflow(strings, table.string_pool_size, &total),
                    invalid_catalog_data("object catalog is too large for the v3 format"));
    // Seven consecutive 64-bit header fields, in the same order as `computed`; the two arrays must
    // change together because they are compared as raw bytes.
    const std::uint64_t stored[] = {load<std::uint64_t>(header + 48), load<std::uint64_t>(header + 56),
                                    load<std::uint64_t>(header + 64), load<std::uint64_t>(header + 72),
                                    load<std::uint64_t>(header + 80), load<std::uint64_t>(header + 88),
                                    load<std::uint64_t>(header + 96)};
    const std::uint64_t computed[] = {records, tiles, candidates, names, lists, strings, total};
    // The total must equal the length exactly, so both a truncated table and one with trailing
    // bytes are refused. Once this holds, each section is known to lie inside the mapped range.
    VANTU_RETURN_IF(std::memcmp(stored, computed, sizeof stored) != 0 || total != length,
                    invalid_catalog_data("object catalog section bounds are inconsistent"));
    table.records_offset = records;
    table.tiles_offset = tiles;
    table.candidates_offset = candidates;
    table.names_offset = names;
    table.lists_offset = lists;
    table.strings_offset = strings;

    table.tiling = dec_band_tile_layout(band_count);
    // The tile count is implied by the band count, for example 24 tiles for 4 bands. A mismatch
    // would make tile numbers computed from the tiling point at the wrong entries.
    VANTU_RETURN_IF(total_tile_count(table.tiling) != table.tile_count,
                    invalid_catalog_data("object catalog tile count is inconsistent"));
    // The table keeps a share of the mapping, on which the views and pointers returned by the
    // readers below depend.
    table.map = std::move(map);
    return table;
}

std::expected<CatalogObject, CatalogIoError> read_object_record(const ObjectTable& table, std::uint64_t index) {
    VANTU_RETURN_IF(index >= table.object_count, invalid_catalog_data("object record index is out of bounds"));
    const std::byte* record = table.bytes().data() + table.records_offset + object_record_size * index;
    // Bytes 1 to 3 pad the kind byte and must be zero, so a record that uses them is refused and
    // not silently misread.
    VANTU_RETURN_IF(record[1] != std::byte{0} || record[2] != std::byte{0} || record[3] != std::byte{0},
                    invalid_catalog_data("object record reserved bytes are nonzero"));
    CatalogObject object;
    object.kind = clamp_object_kind(static_cast<std::uint8_t>(record[0]));
    object.ra_deg = load<double>(record + 4);
    object.dec_deg = load<double>(record + 12);
    object.magnitude = absent_if_nan(load<float>(record + 20));
    // Sizes go through absent_if_nan here, not through the positive-only test that the stream
    // layout's reader applies.
    object.major_axis_arcmin = absent_if_nan(load<float>(record + 24));
    object.minor_axis_arcmin = absent_if_nan(load<float>(record + 28));
    object.position_angle_deg = absent_if_nan(load<float>(record + 32));
    // The order of this array is the order in the file: four 6-byte references at 36, 42, 48 and
    // 54, each a 32-bit pool offset and a 16-bit byte length.
    std::string* texts[] = {&object.designation, &object.common_name, &object.object_id, &object.source};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::byte* reference = record + 36 + 6 * i;
        *texts[i] = VANTU_TRY(read_table_string(table, load<std::uint32_t>(reference), load<std::uint16_t>(reference + 4)));
    }
    std::vector<std::string>* lists[] = {&object.aliases, &object.other_names, &object.alternate_ids,
                                         &object.related_ids};
    for (std::size_t i = 0; i < 4; ++i) {
        // Four more references at 60, 66, 72 and 78, ending at byte 84. They have the same shape,
        // but hold the first entry and the number of entries in the list section.
        const std::byte* reference = record + 60 + 6 * i;
        *lists[i] = VANTU_TRY(
            read_table_string_list(table, load<std::uint32_t>(reference), load<std::uint16_t>(reference + 4)));
    }
    return object;
}

// Returns a view into the mapping without copying, so it must not outlive the mapping; callers
// that keep the text copy it into a string.
std::expected<std::string_view, CatalogIoError> read_table_string(const ObjectTable& table, std::uint64_t offset,
                                                                  std::uint64_t length) {
    std::uint64_t end;
    // With a pool of 100 bytes, offset 98 and length 3 end at 101 and are refused, while offset
    // 100 and length 0 give an empty string.
    VANTU_RETURN_IF(__builtin_add_overflow(offset, length, &end) || end > table.string_pool_size,
                    invalid_catalog_data("object string reference is out of bounds"));
    const std::string_view text(reinterpret_cast<const char*>(table.bytes().data() + table.strings_offset + offset),
                                length);
    VANTU_RETURN_IF(!base::is_valid_utf8(text), invalid_catalog_data("object string is not UTF-8"));
    return text;
}

std::expected<std::vector<std::string>, CatalogIoError> read_table_string_list(const ObjectTable& table,
                                                                               std::uint64_t first,
                                                                               std::uint64_t count) {
    std::uint64_t end;
    // The range is checked before the reserve, so the count cannot ask for more strings than the
    // list section holds. A count of 0 yields an empty list, and one bad string fails the whole
    // list.
    VANTU_RETURN_IF(__builtin_add_overflow(first, count, &end) || end > table.list_count,
                    invalid_catalog_data("object string list is out of bounds"));
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::uint64_t j = first; j < end; ++j) texts.push_back(VANTU_TRY(read_list_entry(table, j)));
    return texts;
}

// Gives a pointer good for `size` bytes from a position counted from the table start. Wrapping and
// running past the table's end are reported as different errors.
std::expected<const std::byte*, CatalogIoError> table_bytes_at(const ObjectTable& table, std::uint64_t position,
                                                               std::uint64_t size) {
    std::uint64_t end;
    VANTU_RETURN_IF(__builtin_add_overflow(position, size, &end), invalid_catalog_data("object catalog offset overflow"));
    VANTU_RETURN_IF(end > table.length, invalid_catalog_data("truncated object catalog"));
    return table.bytes().data() + position;
}

std::expected<NameIndexEntry, CatalogIoError> read_name_index_entry(const ObjectTable& table, std::uint64_t i) {
    VANTU_RETURN_IF(i >= table.name_count, invalid_catalog_data("object name index is out of bounds"));
    const std::byte* entry = VANTU_TRY(table_bytes_at(table, table.names_offset + name_entry_size * i, name_entry_size));
    // The fields sit at 0, 4, 6, 10 and 12, filling 4 + 2 + 4 + 2 + 4 = 16 bytes. They are
    // returned as stored, without checking what they refer to.
    return NameIndexEntry{load<std::uint32_t>(entry), load<std::uint16_t>(entry + 4), load<std::uint32_t>(entry + 6),
                          load<std::uint16_t>(entry + 10), load<std::uint32_t>(entry + 12)};
}

}  // namespace vantu::core::catalog
