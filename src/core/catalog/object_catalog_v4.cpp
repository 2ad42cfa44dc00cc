/*
 * Opens a sectioned catalog from a memory map and reads the detail records stored in it. Opening
 * checks the fixed header, then the directory, then the sections it knows, and the result refers
 * to sections by position in its own list, so it stays valid when moved. Reading a detail record
 * goes from the detail index to a byte range of the detail data, decodes that range and fills its
 * outline rings from the vertex section. The reader leans on the checks made at opening, so it
 * must be given a catalog that open_sectioned_object_catalog returned.
 */
#include "core/catalog/object_catalog_v4.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "base/little_endian.hpp"
#include "base/result.hpp"
#include "core/catalog/object_record_codec.hpp"

namespace vantu::core::catalog {
namespace {

constexpr std::size_t container_header_size = 64;
constexpr std::size_t directory_entry_size = 96;
constexpr std::size_t detail_entry_size = 16;
constexpr std::size_t outline_vertex_size = 16;

template <class T>
T load(const std::byte* at) {
    return base::load_little_endian<T>(at);
}

bool all_zero(const std::byte* at, std::size_t count) {
    return std::all_of(at, at + count, [](std::byte b) { return b == std::byte{0}; });
}

// The name must have at most 16 characters, since the copy is bounded by its length alone.
// "CAPABILITIES" has 12 and gets four zero bytes; "OUTLINE_VERTICES" fills all 16 and gets none.
SectionName padded_name(std::string_view name) {
    SectionName padded{};
    std::copy(name.begin(), name.end(), padded.begin());
    return padded;
}

struct KnownSection {
    std::string_view name;
    std::uint16_t schema_version;
};

// The schema version must match exactly for a section to be accepted. A new name added here also
// needs its own lookup in open_sectioned_object_catalog, or the section is listed but not used.
constexpr KnownSection known_sections[] = {
    {"CANONICAL_V3", 3}, {"DETAIL_INDEX", 1},     {"DETAIL_DATA", 1},
    {"PROVENANCE_JSON", 1}, {"OUTLINE_VERTICES", 1}, {"CAPABILITIES", 1},
};

const KnownSection* known_section(const SectionName& name) {
    for (const KnownSection& known : known_sections) {
        if (padded_name(known.name) == name) return &known;
    }
    return nullptr;
}

// Decodes one 96-byte entry without judging it. The caller must have checked that the whole entry
// lies in the file. Bytes 24 to 27 and 60 to 63 are not kept; read_directory checks them.
ObjectSection read_directory_entry(const std::byte* entry) {
    ObjectSection section;
    std::memcpy(section.name.data(), entry, section.name.size());
    section.schema_version = load<std::uint16_t>(entry + 16);
    section.schema_revision = load<std::uint16_t>(entry + 18);
    section.flags = load<std::uint32_t>(entry + 20);
    section.instance = load<std::uint32_t>(entry + 28);
    section.offset = load<std::uint64_t>(entry + 32);
    section.length = load<std::uint64_t>(entry + 40);
    section.item_count = load<std::uint64_t>(entry + 48);
    section.item_size = load<std::uint32_t>(entry + 56);
    std::memcpy(section.digest.data(), entry + 64, section.digest.size());
    return section;
}

// The directory's known sections in order, after the per-entry and range checks.
struct Directory {
    std::vector<ObjectSection> sections;
    std::uint32_t unknown_count = 0;
};

// Works in two passes: the first decodes each entry and sorts known from unknown, the second
// checks the ranges of both kinds together. An unknown section is thus dropped from the result
// only after it has proved to be in bounds and apart from the others.
std::expected<Directory, CatalogIoError> read_directory(std::span<const std::byte> file, std::uint32_t count,
                                                        bool reserved_must_be_zero) {
    // The product is taken in 64 bits, so no 32-bit count can wrap it. Six entries end at 64 + 96
    // * 6 = 640, which is also the lowest offset a section may then have.
    const std::uint64_t directory_end = container_header_size + directory_entry_size * std::uint64_t{count};
    VANTU_RETURN_IF(directory_end > file.size(), invalid_catalog_data("truncated object section directory"));
    Directory directory;
    std::set<std::pair<SectionName, std::uint32_t>> seen;
    std::vector<ObjectSection> entries;  // skipped ones too: every section keeps to its range
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::byte* entry = file.data() + container_header_size + directory_entry_size * i;
        // These two fields must be zero in container revision 0 only; in other revisions they are
        // accepted with any value.
        VANTU_RETURN_IF(reserved_must_be_zero && (!all_zero(entry + 24, 4) || !all_zero(entry + 60, 4)),
                        invalid_catalog_data("object section reserved fields are nonzero"));
        ObjectSection section = read_directory_entry(entry);
        // One name may occur several times here if the instance numbers differ. Whether a section
        // may repeat at all is decided later, by find_singleton_section.
        VANTU_RETURN_IF(!seen.insert({section.name, section.instance}).second,
                        invalid_catalog_data("duplicate object section instance"));
        if (const KnownSection* known = known_section(section.name)) {
            VANTU_RETURN_IF(section.schema_version != known->schema_version,
                            invalid_catalog_data("unsupported object section schema"));
            directory.sections.push_back(section);
        } else {
            VANTU_RETURN_IF(section.required(),
                            invalid_catalog_data("object catalog requires an unknown section capability"));
            ++directory.unknown_count;
        }
        entries.push_back(section);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const ObjectSection& section : entries) {
        std::uint64_t end;
        // The end must be known not to wrap before it is compared with the file size, as a wrapped
        // sum would look like a small, valid end.
        VANTU_RETURN_IF(__builtin_add_overflow(section.offset, section.length, &end),
                        invalid_catalog_data("object section range overflow"));
        // An empty section may start exactly at the end of the file, provided that offset is a
        // multiple of 8.
        VANTU_RETURN_IF(section.offset < directory_end || section.offset % 8 != 0 || end > file.size(),
                        invalid_catalog_data("object section is out of bounds or unaligned"));
        ranges.emplace_back(section.offset, end);
    }
    // Once sorted by start, comparing neighbours is enough: while no pair overlaps, the ends rise
    // too, so the previous end is the highest so far. Ranges 640..700 and 704..800 pass; 640..712
    // and 704..800 are refused. Sections that merely touch are allowed.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        VANTU_RETURN_IF(ranges[i].first < ranges[i - 1].second, invalid_catalog_data("object catalog sections overlap"));
    }
    return directory;
}

}  // namespace

// Goes on scanning after the first match so that a second one is reported as an error and not
// silently ignored. The instance number plays no part.
std::expected<std::optional<std::size_t>, CatalogIoError> find_singleton_section(
    const std::vector<ObjectSection>& sections, std::string_view name) {
    const SectionName wanted = padded_name(name);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].name != wanted) continue;
        VANTU_RETURN_IF(found.has_value(), invalid_catalog_data("multiple instances of a singleton object section"));
        found = i;
    }
    return found;
}

std::expected<SectionedObjectCatalog, CatalogIoError> open_sectioned_object_catalog(SharedMemoryMap map) {
    const std::span<const std::byte> file = map->bytes();
    VANTU_RETURN_IF(file.size() < container_header_size || std::memcmp(file.data(), "VANTUOB\0", 8) != 0,
                    invalid_catalog_data("not a vantu v4 object catalog"));
    const std::byte* header = file.data();
    const auto revision = load<std::uint16_t>(header + 10);
    // The size in the header must equal the real one, so a file cut short or extended is refused
    // before its directory is read. The last 24 header bytes must be zero in revision 0 only.
    VANTU_RETURN_IF(load<std::uint16_t>(header + 8) != 1 || load<std::uint32_t>(header + 12) != container_header_size ||
                        load<std::uint64_t>(header + 16) != container_header_size ||
                        load<std::uint32_t>(header + 28) != directory_entry_size ||
                        load<std::uint64_t>(header + 32) != file.size() ||
                        (revision == 0 && !all_zero(header + 40, 24)),
                    invalid_catalog_data("unsupported or invalid object container header"));
    Directory directory = VANTU_TRY(read_directory(file, load<std::uint32_t>(header + 24), revision == 0));

    SectionedObjectCatalog catalog;
    catalog.unknown_section_count = directory.unknown_count;
    catalog.sections = std::move(directory.sections);
    const auto& sections = catalog.sections;

    const auto canonical = VANTU_TRY(find_singleton_section(sections, "CANONICAL_V3"));
    VANTU_RETURN_IF(!canonical, invalid_catalog_data("object catalog has no canonical query section"));
    const ObjectSection& canonical_section = sections[*canonical];
    VANTU_RETURN_IF(!canonical_section.required(), invalid_catalog_data("canonical object section must be required"));
    // The map is passed as a copy because it is needed again below; the table and the catalog then
    // share ownership of it. A failure inside the table ends the opening as well.
    catalog.table = VANTU_TRY(open_object_table(map, canonical_section.offset, canonical_section.length));
    VANTU_RETURN_IF(canonical_section.item_count != catalog.table.object_count,
                    invalid_catalog_data("canonical object count is inconsistent"));
    catalog.canonical = *canonical;

    catalog.detail_index = VANTU_TRY(find_singleton_section(sections, "DETAIL_INDEX"));
    catalog.detail_data = VANTU_TRY(find_singleton_section(sections, "DETAIL_DATA"));
    // Neither half is usable alone, and read_stored_object_details tests only the index before it
    // dereferences both.
    VANTU_RETURN_IF(catalog.detail_index.has_value() != catalog.detail_data.has_value(),
                    invalid_catalog_data("object detail sections are incomplete"));
    if (catalog.detail_index) {
        const ObjectSection& index = sections[*catalog.detail_index];
        const std::uint64_t n = catalog.table.object_count;
        // With exactly 16 bytes per canonical object, an object's index is also its entry's
        // position: 1000 objects need a section of 16000 bytes. The object count has 32 bits, so
        // the product cannot overflow.
        VANTU_RETURN_IF(index.item_count != n || index.item_size != detail_entry_size ||
                            index.length != detail_entry_size * n,
                        invalid_catalog_data("object detail index shape is inconsistent"));
    }
    catalog.provenance_json = VANTU_TRY(find_singleton_section(sections, "PROVENANCE_JSON"));
    catalog.outline_vertices = VANTU_TRY(find_singleton_section(sections, "OUTLINE_VERTICES"));
    if (catalog.outline_vertices) {
        const ObjectSection& outline = sections[*catalog.outline_vertices];
        std::uint64_t expected_length;
        // The item count here is a full 64-bit value from the file, so the multiplication itself
        // must be checked before the lengths are compared.
        VANTU_RETURN_IF(outline.item_size != outline_vertex_size ||
                            __builtin_mul_overflow(outline.item_count, std::uint64_t{outline_vertex_size},
                                                   &expected_length) ||
                            outline.length != expected_length,
                        invalid_catalog_data("outline vertex section shape is inconsistent"));
    }
    const auto capabilities = VANTU_TRY(find_singleton_section(sections, "CAPABILITIES"));
    if (capabilities) {
        const ObjectSection& section = sections[*capabilities];
        VANTU_RETURN_IF(section.length != 8 || section.item_count != 1 || section.item_size != 8,
                        invalid_catalog_data("object capabilities section is invalid"));
        // The range checks keep the section inside the file.
        catalog.capabilities = load<std::uint64_t>(file.data() + section.offset);
    }
    catalog.map = std::move(map);
    return catalog;
}

std::expected<std::optional<ObjectDetails>, CatalogIoError> read_stored_object_details(
    const SectionedObjectCatalog& catalog, std::uint64_t index) {
    if (!catalog.detail_index) return std::nullopt;
    const std::span<const std::byte> file = catalog.map->bytes();
    const ObjectSection& index_section = catalog.sections[*catalog.detail_index];
    const ObjectSection& data_section = catalog.sections[*catalog.detail_data];
    VANTU_RETURN_IF(index >= catalog.table.object_count, invalid_catalog_data("object detail index is out of bounds"));
    // The entry is a u64 offset into the data section, a u32 length and four bytes that must be
    // zero in index revision 0. Entry 3 starts 48 bytes into the index section.
    const std::uint64_t entry_at = index_section.offset + detail_entry_size * index;
    VANTU_RETURN_IF(entry_at + 12 > file.size(), invalid_catalog_data("truncated object catalog"));
    const std::byte* entry = file.data() + entry_at;
    const auto record_offset = load<std::uint64_t>(entry);
    const auto record_length = load<std::uint32_t>(entry + 8);
    std::uint64_t record_end;
    // The range is relative to the data section and must end inside it. As that section lies
    // inside the file, the subspan below does too.
    VANTU_RETURN_IF((index_section.schema_revision == 0 && !all_zero(entry + 12, 4)) ||
                        __builtin_add_overflow(record_offset, std::uint64_t{record_length}, &record_end) ||
                        record_end > data_section.length,
                    invalid_catalog_data("object detail range is invalid"));
    auto decoded = decode_object_details(file.subspan(data_section.offset + record_offset, record_length));
    if (!decoded) return std::unexpected(invalid_catalog_data(std::move(decoded).error()));

    // Ring slices of the outline vertex section, in the order they were read.
    const std::span<const std::byte> vertices =
        catalog.outline_vertices
            ? file.subspan(catalog.sections[*catalog.outline_vertices].offset,
                           catalog.sections[*catalog.outline_vertices].length)
            : std::span<const std::byte>{};
    // Without an outline section this is 0, so only empty rings that start at vertex 0 pass the
    // checks below.
    const std::uint64_t available = vertices.size();
    // The decoder returns the ring references as one flat list for the whole record. This cursor
    // runs on across shapes and must advance once per ring, in decoding order, or later rings
    // would get the wrong vertices.
    auto next_ring = decoded->rings.begin();
    for (DetailShape& shape : decoded->details.shapes) {
        auto* outline = std::get_if<OutlineGeometry>(&shape.geometry);
        if (outline == nullptr) continue;
        for (OutlineRing& ring : outline->rings) {
            const RingReference reference = *next_ring++;
            // Vertices take 16 bytes, so from 2^60 on the byte offset would wrap past 64 bits.
            VANTU_RETURN_IF(reference.first_vertex >= (std::uint64_t{1} << 60),
                            invalid_catalog_data("outline vertex offset overflow"));
            const std::uint64_t start = outline_vertex_size * reference.first_vertex;
            // The start is tested first so that the subtraction cannot wrap. A ring of 4 vertices
            // from vertex 10 starts at byte 160 and needs 64 bytes, so the section must hold at
            // least 224.
            VANTU_RETURN_IF(start > available ||
                                outline_vertex_size * std::uint64_t{reference.vertex_count} > available - start,
                            invalid_catalog_data("outline vertex range is out of bounds"));
            ring.vertices.resize(reference.vertex_count);
            // For an empty ring either pointer may be null, which memcpy does not allow even for
            // zero bytes.
            if (reference.vertex_count > 0) {
                std::memcpy(ring.vertices.data(), vertices.data() + start,
                            outline_vertex_size * std::size_t{reference.vertex_count});
            }
        }
    }
    return std::move(decoded->details);
}

}  // namespace vantu::core::catalog
