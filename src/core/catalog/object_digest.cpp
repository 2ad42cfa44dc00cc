/*
 * Computes the digest that identifies a catalog and compares it with the one a distance file
 * names. The layout decides the source: an object list is encoded and hashed, a table is hashed
 * over all its bytes, and a sectioned catalog answers with the digest in its directory.
 */
#include "core/catalog/object_digest.hpp"

#include <cstring>

#include "base/digest_hex.hpp"
#include "core/catalog/object_record_codec.hpp"

namespace vantu::core::catalog {
namespace {

// Each object as its encoding's length (u64 little-endian) and the encoding; nothing else.
base::Sha256Digest list_digest(const ObjectList& list) {
    base::Sha256 hash;
    std::vector<std::byte> encoding;
    for (const CatalogObject& object : list.objects) {
        // Clears the last encoding and leaves eight bytes for the length, which is known only once
        // the object is encoded behind them. The length excludes these eight bytes.
        encoding.assign(8, std::byte{0});
        encode_catalog_object(encoding, object);
        const std::uint64_t length = encoding.size() - 8;
        std::memcpy(encoding.data(), &length, 8);
        hash.update(encoding);
    }
    return hash.finish();
}

}  // namespace

base::Sha256Digest object_catalog_digest(const ObjectCatalog& catalog) {
    if (const auto* list = std::get_if<ObjectList>(&catalog.layout)) return list_digest(*list);
    if (const auto* table = std::get_if<ObjectTable>(&catalog.layout)) return base::sha256(table->bytes());
    const auto& sectioned = std::get<SectionedObjectCatalog>(catalog.layout);
    // Reads the value as stored, without hashing the section.
    return sectioned.sections[sectioned.canonical].digest;
}

std::string CatalogMismatch::text() const {
    return "the object distance file was built for object catalog " + expected + ", but this object catalog is " +
           found +
           "; object IDs change between catalog builds, so use the distance file published with this objects.bin "
           "or rebuild it with `vantu build-data object-distances`";
}

std::expected<void, CatalogMismatch> verify_object_catalog_digest(const base::Sha256Digest& file_digest,
                                                                  const ObjectCatalog& catalog) {
    const base::Sha256Digest own = object_catalog_digest(catalog);
    // Hexadecimal texts are made only for a mismatch.
    if (own == file_digest) return {};
    return std::unexpected(CatalogMismatch{base::digest_hex(file_digest), base::digest_hex(own)});
}

}  // namespace vantu::core::catalog
