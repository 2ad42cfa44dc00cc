#pragma once

// Finding catalogued objects by name through the table's name index, and an object's shapes
// by its exact identifier in any layout. Finding nothing is an empty list, never an error.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/object_catalog.hpp"

namespace vantu::core::catalog {

struct NameMatch {
    CatalogObject object;
    std::string name;  // the name as filed in the index entry that matched
};

// The first name-index position whose key does not sort before `key` (bytewise, a prefix
// first); the entry count when there is none.
std::expected<std::uint64_t, CatalogIoError> find_name_key_lower_bound(const ObjectTable& table, std::string_view key);

// Every object filed under the name key of `name`, in name-index order.
std::expected<std::vector<NameMatch>, CatalogIoError> lookup_v3_objects_by_name(const ObjectTable& table,
                                                                                std::string_view name);

// The shapes of the first object whose object_id equals `object_id` (bytewise): from its
// detail record, stored or derived.
std::expected<std::vector<DetailShape>, CatalogIoError> find_object_shapes(const ObjectCatalog& catalog,
                                                                           std::string_view object_id);

}  // namespace vantu::core::catalog
