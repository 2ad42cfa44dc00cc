/*
 * Reads an object distance file into memory and answers distance queries from it. Parsing copies
 * the parts out of the file in order, checks every entry and last compares the catalog digest, so
 * a result exists only for the matching catalog. Lookups are binary searches over entries sorted
 * by ID, and they resolve string offsets without further checks, which holds only while the parsed
 * entries and strings stay unchanged. An object with no entry under any of its IDs may still get a
 * typical distance for its kind.
 */
#include "core/catalog/object_distances.hpp"

#include <cmath>
#include <cstring>

#include "base/little_endian.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"
#include "core/catalog/object_digest.hpp"

namespace vantu::core::catalog {
namespace {

constexpr std::size_t entry_size = 28;
constexpr std::size_t digest_offset = 20;

CatalogIoError truncated() { return invalid_catalog_data("distance file is truncated"); }

// The file read front to back; every part must lie inside it.
class DistanceFileReader {
public:
    explicit DistanceFileReader(std::span<const std::byte> file) : file_(file) {}

    std::expected<std::span<const std::byte>, CatalogIoError> take(std::uint64_t count) {
        // The position never passes the end of the file, so the subtraction cannot wrap, and a
        // huge count fails here without being added to anything. A failed take leaves the position
        // as it was.
        VANTU_RETURN_IF(count > file_.size() - at_, truncated());
        const auto part = file_.subspan(at_, count);
        at_ += count;
        return part;
    }

    std::expected<std::string, CatalogIoError> text() {
        const auto length = base::load_little_endian<std::uint16_t>(VANTU_TRY(take(2)).data());
        const auto bytes = VANTU_TRY(take(length));
        std::string value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        VANTU_RETURN_IF(!base::is_valid_utf8(value), invalid_catalog_data("distance file string is not UTF-8"));
        return value;
    }

    bool at_end() const { return at_ == file_.size(); }
    // Does not check the position: the caller must have made sure that the file reaches that far,
    // or the subtraction in take would wrap.
    void skip_to(std::size_t at) { at_ = at; }

private:
    std::span<const std::byte> file_;
    std::size_t at_ = 0;
};

// The string at `offset` of the table: a u16 count and that many UTF-8 bytes, wholly inside.
std::optional<std::string_view> table_string(std::string_view strings, std::uint32_t offset) {
    // Widening to 64 bits keeps an offset near the 32-bit limit from wrapping. At offset 10 a text
    // of 5 bytes needs a table of at least 17: two for the count, then the text.
    if (std::uint64_t{offset} + 2 > strings.size()) return std::nullopt;
    std::uint16_t length;
    std::memcpy(&length, strings.data() + offset, 2);
    if (std::uint64_t{offset} + 2 + length > strings.size()) return std::nullopt;
    const std::string_view text = strings.substr(offset + 2, length);
    if (!base::is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool optional_string_resolves(std::string_view strings, std::uint32_t offset) {
    return offset == no_string || table_string(strings, offset).has_value();
}

// Takes 27 of the entry's 28 bytes; the last one is ignored. The values go into the struct in
// order, so its fields must keep the same order as the file.
DistanceEntry read_entry(const std::byte* at) {
    using base::load_little_endian;
    return {load_little_endian<std::uint32_t>(at),      load_little_endian<float>(at + 4),
            load_little_endian<float>(at + 8),          load_little_endian<float>(at + 12),
            load_little_endian<std::uint32_t>(at + 16), load_little_endian<std::uint32_t>(at + 20),
            static_cast<std::uint8_t>(at[24]),          static_cast<std::uint8_t>(at[25]),
            static_cast<std::uint8_t>(at[26])};
}

// Establishes what the lookups rely on: IDs that resolve and strictly ascend, source numbers
// within the list, and notes and references that are absent or resolve. The bounds are not checked
// here, as a non-finite one simply means none.
std::expected<void, CatalogIoError> check_entries(const ObjectDistances& distances) {
    std::string_view previous;
    for (std::size_t i = 0; i < distances.entries.size(); ++i) {
        const DistanceEntry& entry = distances.entries[i];
        const auto id = table_string(distances.strings, entry.id_offset);
        VANTU_RETURN_IF(!id, invalid_catalog_data("distance entry ID lies outside the string table"));
        // Strict order rules out duplicates as well as disorder, and the binary search needs both.
        // The first entry has no predecessor, so it is exempt.
        VANTU_RETURN_IF(i > 0 && !(previous < *id), invalid_catalog_data("distance entries are not sorted by unique ID"));
        previous = *id;
        VANTU_RETURN_IF(!optional_string_resolves(distances.strings, entry.note_offset) ||
                            !optional_string_resolves(distances.strings, entry.reference_offset),
                        invalid_catalog_data("distance entry string lies outside the table"));
        const std::string name(*id);
        VANTU_RETURN_IF(!std::isfinite(entry.distance) || !(entry.distance > 0.0f),
                        invalid_catalog_data("distance for " + name + " is not positive"));
        VANTU_RETURN_IF(entry.source >= distances.sources.size(),
                        invalid_catalog_data("distance for " + name + " names an unknown source"));
        // The file may use bases 0 to 3 only. The fifth name, "kind-default", belongs to distances
        // that object_distance_for supplies itself.
        VANTU_RETURN_IF(entry.basis >= 4, invalid_catalog_data("distance for " + name + " has an unknown basis"));
    }
    return {};
}

std::optional<double> bound(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    return double{value};
}

std::optional<std::string_view> optional_string(const ObjectDistances& distances, std::uint32_t offset) {
    if (offset == no_string) return std::nullopt;
    return table_string(distances.strings, offset);
}

struct KindDefault {
    double distance;
    double lower;
    double upper;
};

// Indexed by object kind, with distances in parsecs. Kind 1 gives 1780 with bounds 910 and 3130;
// kinds 9, 10, 12 and 13 have no typical distance. Kinds past the table give none, which keeps the
// index in range.
std::optional<KindDefault> kind_default(std::uint8_t kind) {
    static constexpr std::optional<KindDefault> defaults[object_kind_count] = {
        KindDefault{167000000, 78000000, 290000000},
        KindDefault{1780, 910, 3130},
        KindDefault{8300, 5300, 14200},
        KindDefault{1140, 290, 3100},
        KindDefault{2630, 1200, 4610},
        KindDefault{2690, 1020, 5090},
        KindDefault{4500, 1820, 9550},
        KindDefault{200, 140, 590},
        KindDefault{1820, 490, 3120},
        std::nullopt,
        std::nullopt,
        KindDefault{1400, 860, 2000},
        std::nullopt,
        std::nullopt,
    };
    if (kind >= object_kind_count) return std::nullopt;
    return defaults[kind];
}

}  // namespace

// The enumeration value is the index, so the names must stay in the order of the enumeration. The
// same holds for the methods below.
std::string_view distance_basis_name(DistanceBasis basis) {
    static constexpr std::string_view names[] = {"measured", "contained", "host-galaxy", "nearby-cloud",
                                                 "kind-default"};
    return names[static_cast<std::size_t>(basis)];
}

std::string_view distance_method_name(DistanceMethod method) {
    static constexpr std::string_view names[] = {"unspecified", "parallax",      "cluster-parallax", "photometric",
                                                 "kinematic",   "extinction",    "statistical",      "standard-candle",
                                                 "redshift",    "compiled",      "membership"};
    return names[static_cast<std::size_t>(method)];
}

std::expected<ObjectDistances, CatalogIoError> parse_object_distances(std::span<const std::byte> file,
                                                                      const ObjectCatalog& catalog) {
    VANTU_RETURN_IF(file.size() < 8 || std::memcmp(file.data(), "VANTUDS1", 8) != 0,
                    invalid_catalog_data("not a VANTUDS1 object distance file"));
    // Covers the fixed fields read directly below and the jump to the digest at byte 20.
    VANTU_RETURN_IF(file.size() < digest_offset, truncated());
    const auto entry_count = base::load_little_endian<std::uint32_t>(file.data() + 8);
    const auto source_count = static_cast<std::uint8_t>(file[12]);
    const auto string_size = base::load_little_endian<std::uint32_t>(file.data() + 16);

    ObjectDistances distances;
    DistanceFileReader reader(file);
    reader.skip_to(digest_offset);
    const auto digest = VANTU_TRY(reader.take(distances.catalog_digest.size()));
    std::memcpy(distances.catalog_digest.data(), digest.data(), digest.size());
    distances.label = VANTU_TRY(reader.text());
    distances.sources.reserve(source_count);
    for (unsigned s = 0; s < source_count; ++s) {
        DistanceSource source;
        for (std::string& text : source.texts) text = VANTU_TRY(reader.text());
        distances.sources.push_back(std::move(source));
    }
    // Taking the entries' bytes first bounds the count by the file's length.
    const auto entries = VANTU_TRY(reader.take(entry_size * std::uint64_t{entry_count}));
    const auto strings = VANTU_TRY(reader.take(string_size));
    VANTU_RETURN_IF(!reader.at_end(), invalid_catalog_data("distance file has trailing bytes"));
    distances.entries.reserve(entry_count);
    for (std::uint32_t i = 0; i < entry_count; ++i) distances.entries.push_back(read_entry(entries.data() + entry_size * i));
    distances.strings.assign(reinterpret_cast<const char*>(strings.data()), strings.size());
    // Must follow the assignment of the strings, since the entries hold only offsets into them.
    VANTU_TRY(check_entries(distances));

    // Comes last, so a damaged file is reported as damaged and not as made for another catalog.
    if (auto verified = verify_object_catalog_digest(distances.catalog_digest, catalog); !verified) {
        return std::unexpected(invalid_catalog_data(verified.error().text()));
    }
    return distances;
}

// The map is released on return; this works because parsing copies the label, sources, entries and
// strings. A file that cannot be opened gives a system error, bad content a data error.
std::expected<ObjectDistances, CatalogIoError> read_object_distances(const std::filesystem::path& path,
                                                                     const ObjectCatalog& catalog) {
    auto map = platform::ReadOnlyMemoryMap::open(path);
    if (!map) return std::unexpected(system_io_error(std::move(map).error()));
    return parse_object_distances(map->bytes(), catalog);
}

std::optional<ObjectDistance> find_object_distance_entry(const ObjectDistances& distances, std::string_view id) {
    const auto& entries = distances.entries;
    if (entries.empty()) return std::nullopt;
    // Entries were checked at read: every ID resolves.
    const auto id_of = [&](std::size_t i) { return *table_string(distances.strings, entries[i].id_offset); };
    std::size_t size = entries.size();
    std::size_t base = 0;
    // If the ID is present, it lies in the `size` entries from `base`. With 5 entries and the
    // wanted one at 3, the middle 2 moves the base to 2, the middle 3 moves it to 3, and the
    // middle 4 is too high and leaves it there. The loop ends on one candidate, which may still be
    // a different ID.
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (!(id_of(mid) > id)) base = mid;
        size -= half;
    }
    if (id_of(base) != id) return std::nullopt;
    const DistanceEntry& entry = entries[base];
    ObjectDistance distance;
    distance.lower_pc = bound(entry.lower);
    distance.upper_pc = bound(entry.upper);
    distance.object_id = id_of(base);
    distance.distance_pc = entry.distance;
    // Points into the distances, which must therefore outlive the result.
    distance.source = &distances.sources[entry.source];
    distance.note = optional_string(distances, entry.note_offset);
    distance.reference_object = optional_string(distances, entry.reference_offset);
    distance.basis = static_cast<DistanceBasis>(entry.basis);
    // An unknown method is not an error; it becomes unspecified, which also keeps
    // distance_method_name within its 11 names.
    distance.method = entry.method >= 1 && entry.method <= 10 ? static_cast<DistanceMethod>(entry.method)
                                                              : DistanceMethod::unspecified;
    return distance;
}

// Tries the object's own ID, then the alternates in their order, and falls back on the kind only
// when none has an entry.
std::optional<ObjectDistance> object_distance_for(const ObjectDistances& distances, const CatalogObject& object) {
    // check_entries does not refuse an empty ID, so without this test an object lacking one could
    // match such an entry.
    if (!object.object_id.empty()) {
        if (auto found = find_object_distance_entry(distances, object.object_id)) return found;
    }
    for (const std::string& alternate : object.alternate_ids) {
        if (alternate.empty()) continue;
        if (auto found = find_object_distance_entry(distances, alternate)) return found;
    }
    const auto typical = kind_default(object.kind);
    if (!typical) return std::nullopt;
    ObjectDistance distance;
    distance.distance_pc = typical->distance;
    distance.lower_pc = typical->lower;
    distance.upper_pc = typical->upper;
    // The object's own ID is reported even when it is empty, and the basis tells callers that the
    // distance is typical for the kind and not specific to the object.
    distance.object_id = object.object_id;
    distance.basis = DistanceBasis::kind_default;
    return distance;
}

}  // namespace vantu::core::catalog
