#pragma once

// The object-distance file "object-distances.bin" ("VANTUDS1"): distances in parsecs keyed by
// the objects' object_id, made for one catalog build and tied to it by the catalog digest.
// An object without an entry of its own or of an alternate identifier gets the typical
// distance range of its kind.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/catalog_object.hpp"
#include "core/catalog/object_catalog.hpp"
#include "base/sha256.hpp"

namespace vantu::core::catalog {

enum class DistanceBasis : std::uint8_t { measured, contained, host_galaxy, nearby_cloud, kind_default };

enum class DistanceMethod : std::uint8_t {
    unspecified,
    parallax,
    cluster_parallax,
    photometric,
    kinematic,
    extinction,
    statistical,
    standard_candle,
    redshift,
    compiled,
    membership,
};

// "measured", "contained", "host-galaxy", "nearby-cloud", "kind-default".
std::string_view distance_basis_name(DistanceBasis basis);
// "unspecified", "parallax", "cluster-parallax", ... "membership".
std::string_view distance_method_name(DistanceMethod method);

// One source record's four texts, carried uninterpreted.
struct DistanceSource {
    std::array<std::string, 4> texts;
};

// An entry as stored; its strings are offsets into the string table.
struct DistanceEntry {
    std::uint32_t id_offset;
    float distance;
    float lower;  // absent when not finite
    float upper;
    std::uint32_t note_offset;       // no_string for none
    std::uint32_t reference_offset;  // no_string for none
    std::uint8_t source;
    std::uint8_t method;
    std::uint8_t basis;
};

inline constexpr std::uint32_t no_string = 0xFFFFFFFF;

struct ObjectDistances {
    std::string label;
    std::vector<DistanceSource> sources;
    std::vector<DistanceEntry> entries;  // sorted by ID, each ID once
    std::string strings;
    base::Sha256Digest catalog_digest{};
};

// A distance; its texts and source live in the ObjectDistances and the object asked about.
struct ObjectDistance {
    std::optional<double> lower_pc;
    std::optional<double> upper_pc;
    std::string_view object_id;
    double distance_pc = 0.0;
    const DistanceSource* source = nullptr;
    std::optional<std::string_view> note;
    std::optional<std::string_view> reference_object;  // whose distance the entry takes
    DistanceBasis basis = DistanceBasis::measured;
    DistanceMethod method = DistanceMethod::unspecified;
};

// Reads and checks the file and that it was made for `catalog`.
std::expected<ObjectDistances, CatalogIoError> read_object_distances(const std::filesystem::path& path,
                                                                     const ObjectCatalog& catalog);
std::expected<ObjectDistances, CatalogIoError> parse_object_distances(std::span<const std::byte> file,
                                                                      const ObjectCatalog& catalog);

// The entry whose ID equals `id` bytewise.
std::optional<ObjectDistance> find_object_distance_entry(const ObjectDistances& distances, std::string_view id);

// The object's own entry, else that of its first alternate identifier found, else its kind's
// typical distance; none for kinds without one.
std::optional<ObjectDistance> object_distance_for(const ObjectDistances& distances, const CatalogObject& object);

}  // namespace vantu::core::catalog
