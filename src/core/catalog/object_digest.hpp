#pragma once

// The catalog digest that ties an object-distance file to one build of the object catalog:
// SHA-256 of the objects' canonical encodings for a first-layout catalog, of the table's
// bytes for a table file, and the digest stored with the canonical section of a sectioned
// file.

#include <string>

#include "core/catalog/object_catalog.hpp"
#include "base/sha256.hpp"

namespace vantu::core::catalog {

base::Sha256Digest object_catalog_digest(const ObjectCatalog& catalog);

// A distance file made for another catalog build; the texts are 64 hexadecimal digits.
struct CatalogMismatch {
    std::string expected;  // the digest the distance file names
    std::string found;     // the open catalog's digest

    std::string text() const;
};

std::expected<void, CatalogMismatch> verify_object_catalog_digest(const base::Sha256Digest& file_digest,
                                                                  const ObjectCatalog& catalog);

}  // namespace vantu::core::catalog
