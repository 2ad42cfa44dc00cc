#pragma once

// The detail record of a catalogued object: its members, names, the links between them and
// its shapes on the sky. Sectioned catalogs may store one per object; for the other layouts
// a record is derived from the object alone. The enumeration values (name, link, shape
// kinds, ring flags) are carried to the callers uninterpreted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/catalog_object.hpp"

namespace vantu::core::catalog {

struct MemberIdentifier {
    std::string key;
    std::string value;
    std::optional<std::string> extra;
};

struct DetailMember {
    std::string member_id;
    std::string source;
    CatalogObject object;
    std::vector<MemberIdentifier> identifiers;
};

struct DetailName {
    std::uint8_t name_kind = 0;  // 0..4
    std::string name;
    std::string object_ref;
    std::string qualifier;
};

struct DetailLink {
    std::uint8_t link_kind = 0;  // 0..4
    std::optional<std::string> from_ref;
    std::optional<std::string> to_ref;
    std::string label;
};

struct PointGeometry {
    double ra_deg;
    double dec_deg;
};

struct EllipseGeometry {
    double ra_deg;
    double dec_deg;
    float major_axis_arcmin;
    std::optional<float> minor_axis_arcmin;
    std::optional<float> position_angle_deg;
};

// Two f64 values per vertex, as stored.
using OutlineVertex = std::array<double, 2>;

struct OutlineRing {
    bool ring_flag = false;
    std::vector<OutlineVertex> vertices;
};

struct OutlineGeometry {
    std::optional<std::string> label;
    std::vector<OutlineRing> rings;
};

// Variant indices are the stored ones: point 0, ellipse 1, outline 2.
using ShapeGeometry = std::variant<PointGeometry, EllipseGeometry, OutlineGeometry>;

struct DetailShape {
    std::string shape_id;
    std::string object_ref;
    std::uint8_t shape_kind = 0;     // 0..4
    std::uint8_t shape_subkind = 0;  // 0..3
    std::string first_note;
    std::string second_note;
    ShapeGeometry geometry;
};

struct ObjectDetails {
    std::string object_id;
    std::vector<DetailMember> members;
    std::vector<DetailName> names;
    std::vector<DetailLink> links;
    std::vector<DetailShape> shapes;
};

// The record of an object with no stored one: the object as its only member, its other
// names, three links and one point or ellipse shape, all referring to `member_id`.
ObjectDetails object_details_from_record(const CatalogObject& object, std::string_view member_id);

}  // namespace vantu::core::catalog
