/*
 * Finds catalogued objects by name and an object's shapes by its identifier. A name query is
 * reduced to a key, a binary search finds the first index entry with that key, and a forward scan
 * takes the run of equal keys. The shape lookup branches on the catalog layout: a plain list is
 * scanned, a table goes through the name lookup, and a sectioned catalog walks the same index,
 * then reads the stored details. The index paths need entries sorted bytewise by key, and objects
 * filed under the key of their own identifier.
 */
#include "core/catalog/object_lookup.hpp"

#include "base/result.hpp"
#include "core/catalog/object_name_key.hpp"

namespace vantu::core::catalog {
namespace {

std::expected<std::string_view, CatalogIoError> entry_key(const ObjectTable& table, const NameIndexEntry& entry) {
    return read_table_string(table, entry.key_offset, entry.key_length);
}

// Calls visit(entry) for each name-index entry filed under `key`, in index order.
template <class Visit>
std::expected<void, CatalogIoError> for_each_entry_with_key(const ObjectTable& table, std::string_view key,
                                                            Visit&& visit) {
    // Equal keys are adjacent in the sorted index, so the scan ends at the first different one.
    // For an absent key the search lands on a later key or on name_count, and visit is not called.
    for (std::uint64_t i = VANTU_TRY(find_name_key_lower_bound(table, key)); i < table.name_count; ++i) {
        const NameIndexEntry entry = VANTU_TRY(read_name_index_entry(table, i));
        if (VANTU_TRY(entry_key(table, entry)) != key) break;
        VANTU_TRY(visit(entry));
    }
    return {};
}

// The two vectors run in parallel: details[i] belongs to objects[i], so details must be at least
// as long as objects.
std::vector<DetailShape> shapes_of_list_object(const ObjectList& list, std::string_view object_id) {
    for (std::size_t i = 0; i < list.objects.size(); ++i) {
        if (list.objects[i].object_id == object_id) return list.details[i].shapes;
    }
    return {};
}

std::expected<std::vector<DetailShape>, CatalogIoError> shapes_of_table_object(const ObjectTable& table,
                                                                               std::string_view object_id) {
    // The key is lossy ("M 31" and "M31" share one), so the lookup may return several objects; the
    // exact comparison picks the one asked for.
    for (const NameMatch& match : VANTU_TRY(lookup_v3_objects_by_name(table, object_id))) {
        if (match.object.object_id == object_id) {
            return object_details_from_record(match.object, object_id).shapes;
        }
    }
    return std::vector<DetailShape>{};
}

std::expected<std::vector<DetailShape>, CatalogIoError> shapes_of_sectioned_object(
    const SectionedObjectCatalog& catalog, std::string_view object_id) {
    const std::string key = normalize_object_name(object_id);
    if (key.empty()) return std::vector<DetailShape>{};
    std::vector<std::uint32_t> indices;
    VANTU_TRY(for_each_entry_with_key(catalog.table, key, [&](const NameIndexEntry& entry)
                                                                 -> std::expected<void, CatalogIoError> {
        // Only neighbours are compared, so indices 4, 4, 7, 4 are kept as 4, 7, 4. A repeat that
        // remains costs another record read but cannot change the result.
        if (indices.empty() || indices.back() != entry.object_index) indices.push_back(entry.object_index);
        return {};
    }));
    for (const std::uint32_t index : indices) {
        const CatalogObject object = VANTU_TRY(read_object_record(catalog.table, index));
        if (object.object_id != object_id) continue;
        auto details = VANTU_TRY(read_stored_object_details(catalog, index));
        // An object without stored details ends the search with an empty list; later records with
        // the same identifier are not tried.
        if (!details) return std::vector<DetailShape>{};
        return std::move(details->shapes);
    }
    return std::vector<DetailShape>{};
}

}  // namespace

std::expected<std::uint64_t, CatalogIoError> find_name_key_lower_bound(const ObjectTable& table, std::string_view key) {
    // Entries before lo sort below the key, entries from hi on do not. For keys A, M31, M31, N1
    // and the key M31, mid is 2, 1, then 0, and the result is 1, the first of the equal pair.
    std::uint64_t lo = 0;
    std::uint64_t hi = table.name_count;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        const NameIndexEntry entry = VANTU_TRY(read_name_index_entry(table, mid));
        // string_view compares bytewise as unsigned chars, a prefix first.
        if (VANTU_TRY(entry_key(table, entry)) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::expected<std::vector<NameMatch>, CatalogIoError> lookup_v3_objects_by_name(const ObjectTable& table,
                                                                                std::string_view name) {
    const std::string key = normalize_object_name(name);
    std::vector<NameMatch> matches;
    // A name without letters or digits, such as "--", has no key and matches nothing.
    if (key.empty()) return matches;
    VANTU_TRY(for_each_entry_with_key(table, key, [&](const NameIndexEntry& entry)
                                                      -> std::expected<void, CatalogIoError> {
        CatalogObject object = VANTU_TRY(read_object_record(table, entry.object_index));
        const std::string_view filed = VANTU_TRY(read_table_string(table, entry.name_offset, entry.name_length));
        matches.push_back({std::move(object), std::string(filed)});
        return {};
    }));
    return matches;
}

std::expected<std::vector<DetailShape>, CatalogIoError> find_object_shapes(const ObjectCatalog& catalog,
                                                                           std::string_view object_id) {
    if (const auto* list = std::get_if<ObjectList>(&catalog.layout)) return shapes_of_list_object(*list, object_id);
    if (const auto* table = std::get_if<ObjectTable>(&catalog.layout)) return shapes_of_table_object(*table, object_id);
    // std::get throws when the variant holds another type, so a further layout needs its own
    // branch above this line.
    return shapes_of_sectioned_object(std::get<SectionedObjectCatalog>(catalog.layout), object_id);
}

}  // namespace vantu::core::catalog
