#pragma once

// One catalogued sky object (galaxy, nebula, cluster, ...) as every layout of the object
// catalog presents it. Fields are in the order of the compact record encoding.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantu::core::catalog {

// Kinds run 0..13; the fixed-record layouts read a stored 14 or more as 12.
inline constexpr std::uint8_t object_kind_count = 14;
inline constexpr std::uint8_t fallback_object_kind = 12;

inline std::uint8_t clamp_object_kind(std::uint8_t stored) {
    return stored < object_kind_count ? stored : fallback_object_kind;
}

// The kinds that the users of the catalog single out.
inline constexpr std::uint8_t galaxy_object_kind = 0;
inline constexpr std::uint8_t dark_cloud_object_kind = 7;
inline constexpr std::uint8_t never_shown_object_kind = 13;  // never labelled, never toured

inline bool is_nebula_object_kind(std::uint8_t kind) { return (kind >= 3 && kind <= 6) || kind == 8; }
inline bool is_star_like_object_kind(std::uint8_t kind) { return kind == 9 || kind == 10; }

// How the stored layouts mark an absent float.
inline std::optional<float> absent_if_nan(float value) {
    if (std::isnan(value)) return std::nullopt;
    return value;
}

struct CatalogObject {
    std::uint8_t kind = 0;
    double ra_deg = 0.0;
    double dec_deg = 0.0;
    std::optional<float> magnitude;
    std::optional<float> major_axis_arcmin;  // half of it is the object's radius
    std::optional<float> minor_axis_arcmin;
    std::optional<float> position_angle_deg;
    std::string designation;
    std::string common_name;  // empty when it has none
    std::string object_id;    // the key of the object-distance file; empty in first-layout files
    std::string source;
    std::vector<std::string> aliases;
    std::vector<std::string> other_names;
    std::vector<std::string> alternate_ids;  // tried after object_id for a distance
    std::vector<std::string> related_ids;

    friend bool operator==(const CatalogObject&, const CatalogObject&) = default;
};

}  // namespace vantu::core::catalog
