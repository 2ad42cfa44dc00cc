// libFuzzer target: any bytes as "objects.bin" through open_object_catalog, then every reader
// an opened catalog offers (records, detail records, name lookups, shapes, tile candidates,
// digest), and the same bytes as an object-distance file. Built by `make fuzz` only.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/catalog/object_catalog.hpp"
#include "core/catalog/object_digest.hpp"
#include "core/catalog/object_distances.hpp"
#include "core/catalog/object_lookup.hpp"
#include "core/catalog/object_tile_candidates.hpp"

namespace {

using namespace vantu::core::catalog;

constexpr std::uint64_t max_records_visited = 64;

// The input lives in one memory file, rewritten for each run; openers see it by path.
const std::string& input_path() {
    static const std::string path = [] {
        const int fd = memfd_create("objects.bin", 0);
        if (fd < 0) __builtin_trap();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void write_input(const std::uint8_t* data, std::size_t size) {
    const int fd = std::stoi(input_path().substr(std::string("/proc/self/fd/").size()));
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        __builtin_trap();
    }
}

void exercise_table(const ObjectCatalog& catalog, const ObjectTable& table) {
    const std::uint64_t records = std::min<std::uint64_t>(table.object_count, max_records_visited);
    for (std::uint64_t i = 0; i < records; ++i) {
        if (auto object = read_object_record(table, i)) {
            (void)lookup_v3_objects_by_name(table, object->designation);
            (void)find_object_shapes(catalog, object->object_id);
        }
        (void)read_object_details(catalog, i);
    }
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(table.name_count, max_records_visited); ++i) {
        (void)read_name_index_entry(table, i);
    }
    (void)lookup_v3_objects_by_name(table, "M 31");
    (void)object_tile_candidates(table, 10.0, 41.0, 2.0);
    (void)object_tile_candidates(table, 359.0, 88.5, 3.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ObjectList empty;
    (void)parse_object_distances(std::as_bytes(std::span(data, size)), ObjectCatalog{empty});

    write_input(data, size);
    auto catalog = open_object_catalog(input_path());
    if (!catalog) return 0;
    (void)object_catalog_digest(*catalog);
    if (const auto* table = std::get_if<ObjectTable>(&catalog->layout)) exercise_table(*catalog, *table);
    if (const auto* sectioned = std::get_if<SectionedObjectCatalog>(&catalog->layout)) {
        exercise_table(*catalog, sectioned->table);
    }
    if (const auto* list = std::get_if<ObjectList>(&catalog->layout)) {
        for (const CatalogObject& object : list->objects) (void)find_object_shapes(*catalog, object.object_id);
    }
    return 0;
}
