/*
 * Builds a detail record from a catalog object alone, copying what it needs so that the result
 * does not depend on the object or the ID passed in.
 */
#include "core/catalog/object_details.hpp"

namespace vantu::core::catalog {

ObjectDetails object_details_from_record(const CatalogObject& object, std::string_view member_id) {
    const std::string member(member_id);
    ObjectDetails details;
    details.object_id = object.object_id;
    details.members.push_back({member, object.source, object, {}});
    for (const std::string& name : object.other_names) details.names.push_back({1, name, member, {}});

    DetailShape shape;
    // The major axis alone decides the shape: a minor axis or position angle without it is
    // dropped.
    if (object.major_axis_arcmin) {
        shape.shape_id = member + "#catalog-ellipse";
        shape.geometry = EllipseGeometry{object.ra_deg, object.dec_deg, *object.major_axis_arcmin,
                                         object.minor_axis_arcmin, object.position_angle_deg};
    } else {
        shape.shape_id = member + "#catalog-point";
        shape.geometry = PointGeometry{object.ra_deg, object.dec_deg};
    }
    shape.object_ref = member;
    details.links.push_back({0, member, std::nullopt, {}});
    details.links.push_back({1, member, std::nullopt, {}});
    // The shape ID is copied here, so this must come before the shape is moved away.
    details.links.push_back({2, member, shape.shape_id, {}});
    details.shapes.push_back(std::move(shape));
    return details;
}

}  // namespace vantu::core::catalog
