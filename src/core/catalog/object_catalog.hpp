#pragma once

// The object catalog "objects.bin" in any of its three layouts: a stream of variable
// records read whole at open ("VANTUOB1"), a memory-mapped table ("VANTUOB3"), or a
// sectioned container around such a table. Immutable once open; any number of threads may
// query it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/catalog_object.hpp"
#include "core/catalog/object_catalog_v3.hpp"
#include "core/catalog/object_catalog_v4.hpp"
#include "core/catalog/object_details.hpp"

namespace vantu::core::catalog {

// A first-layout catalog: the objects in file order with their derived detail records.
struct ObjectList {
    std::vector<CatalogObject> objects;
    std::vector<ObjectDetails> details;
};

struct ObjectCatalog {
    std::variant<ObjectList, ObjectTable, SectionedObjectCatalog> layout;
};

struct ObjectCatalogOpenError {
    std::filesystem::path path;
    CatalogIoError error;

    // "{path}: {reason}"
    std::string text() const;
};

std::expected<ObjectCatalog, ObjectCatalogOpenError> open_object_catalog(const std::filesystem::path& path);

// The stored detail record of record `index` of a sectioned catalog with detail sections;
// none for every other catalog.
std::expected<std::optional<ObjectDetails>, CatalogIoError> read_object_details(const ObjectCatalog& catalog,
                                                                                std::uint64_t index);

}  // namespace vantu::core::catalog
