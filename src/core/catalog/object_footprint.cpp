/*
 * Turns an image's corner pixels into four unit vectors on the celestial sphere and uses them to
 * pick, score, sort and place catalogue objects. collect_objects_in_footprint drives the path:
 * footprint_region builds and checks the quadrilateral, match_objects_in_footprint gathers and
 * tests candidates on the sky, and project_object_into_image then tests the matches again in
 * pixels. The sky tests compare sides of great-circle planes with the region's centre, so they
 * need a region that has passed footprint_region's checks. The functions share no mutable state,
 * and the first coordinate, region or catalogue error ends the query as a SkyQueryError.
 */
#include "core/catalog/object_footprint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/angle_units.hpp"
#include "base/float_text.hpp"
#include "base/total_order.hpp"
#include "core/catalog/object_tile_candidates.hpp"

namespace vantu::core::catalog {
namespace {

// Compared with dot products of edge normals that are not scaled to unit length, so it is a bare
// number and not an angle.
constexpr double edge_tolerance = 1e-12;

// For unit vectors this is the cosine of the angle between them; with a plane's normal its sign
// tells the side of the plane.
double dot(const UnitVector& a, const UnitVector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Swapping a and b flips the sign of the result, so an edge normal depends on the direction in
// which the edge is walked.
UnitVector cross(const UnitVector& a, const UnitVector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const UnitVector& v) { return std::sqrt(dot(v, v)); }

UnitVector scaled(const UnitVector& v, double factor) { return {v[0] * factor, v[1] * factor, v[2] * factor}; }

// std::fmod keeps the sign of its first argument, so negative input needs the added turn: -10
// gives 350, and 370 gives 10.
double reduce_ra(double ra_deg) {
    double ra = std::fmod(ra_deg, 360.0);
    if (ra < 0.0) ra += 360.0;
    return ra;
}

// The z axis points to the celestial north pole and the x axis to RA 0, Dec 0. RA 90, Dec 0 gives
// about (0, 1, 0).
UnitVector unit_vector(double ra_deg, double dec_deg) {
    const double alpha = reduce_ra(ra_deg) * base::kDegreesToRadians;
    const double delta = dec_deg * base::kDegreesToRadians;
    return {std::cos(alpha) * std::cos(delta), std::sin(alpha) * std::cos(delta), std::sin(delta)};
}

double angle_deg(const UnitVector& a, const UnitVector& b) {
    // Rounding can push the dot product of two nearly equal unit vectors just above 1, where
    // std::acos would return NaN, hence the clamp. Both inputs must have unit length.
    return std::acos(std::clamp(dot(a, b), -1.0, 1.0)) * base::kRadiansToDegrees;
}

// Calls visit(n, i) for each edge i (corner i to corner i + 1, wrapping) with its normal n.
template <class Visit>
bool all_edges(const FootprintRegion& region, Visit&& visit) {
    // Stops at the first edge that visit refuses, so the result is true only when the four edges
    // pass. The normal has the sine of the edge's angle as its length, and coincident corners give
    // a zero normal.
    for (std::size_t i = 0; i < 4; ++i) {
        if (!visit(cross(region.corners[i], region.corners[(i + 1) % 4]), i)) return false;
    }
    return true;
}

// Rejects an edge without length or one whose great circle runs through the centre, then requires
// the two remaining corners to lie on the centre's side of that edge. For edge 0 those are corners
// 2 and 3.
bool is_convex(const FootprintRegion& region) {
    return all_edges(region, [&](const UnitVector& n, std::size_t i) {
        const double side = dot(n, region.centre);
        // The negated comparisons also refuse NaN. A side of zero must fail here because
        // centre_is_inside multiplies by the same value, and a zero there would let a point on
        // either side pass.
        if (!(length(n) > edge_tolerance) || !(std::fabs(side) > edge_tolerance)) return false;
        // Signs relative to the centre: a mirrored image turns the other way and still passes.
        for (std::size_t k : {(i + 2) % 4, (i + 3) % 4}) {
            if (!(dot(n, region.corners[k]) * side >= -edge_tolerance)) return false;
        }
        return true;
    });
}

// A point is inside when it lies on the same side as the centre for the four edge planes.
// Comparing with the centre rather than with a fixed sign makes the test work for both turning
// directions of the corners.
bool centre_is_inside(const FootprintRegion& region, const UnitVector& o) {
    return all_edges(region, [&](const UnitVector& n, std::size_t) {
        return dot(n, o) * dot(n, region.centre) >= -edge_tolerance;
    });
}

double major_or_zero(const CatalogObject& object) { return object.major_axis_arcmin.value_or(0.0f); }

// Weights size by up to 0.65, brightness by up to 0.3 and a common name by 0.05, and multiplies by
// 0.7 when the centre is outside. With radius 0.5 degrees, a named 30 arcmin object of magnitude 8
// gets 0.411 + 0.15 + 0.05 = 0.611 inside, or 0.428 outside.
double score_of(const CatalogObject& object, const FootprintRegion& region, bool centre_inside) {
    double size = 0.0;
    if (object.major_axis_arcmin) {
        // 120 * radius_deg is the footprint's diameter in arcminutes, so the size term depends on
        // the share of the field that the object spans. It flattens out for large objects, and the
        // floor prevents a division by zero.
        size = 0.65 * (1.0 - std::exp(-2.0 * double{*object.major_axis_arcmin} /
                                      std::fmax(120.0 * region.radius_deg, 1e-9)));
    }
    double brightness = 0.0;
    // Falls linearly from full weight at magnitude 0 or brighter to none at 16 or fainter.
    if (object.magnitude) brightness = 0.3 * std::clamp((16.0 - double{*object.magnitude}) * 0.0625, 0.0, 1.0);
    const double name = object.common_name.empty() ? 0.0 : 0.05;
    return std::clamp((size + brightness + name) * (centre_inside ? 1.0 : 0.7), 0.0, 1.0);
}

// a strictly before b in the order, before the shared tie-break.
bool precedes(const FootprintMatch& a, const FootprintMatch& b, FootprintOrder order, bool& tie) {
    tie = false;
    // Sets tie as a side effect of the comparison. Descending orders are made by passing b's key
    // first, so the arguments' order in the cases below matters.
    const auto by = [&](auto ka, auto kb) {
        tie = ka == kb;
        return ka < kb;
    };
    switch (order) {
        case FootprintOrder::score:
            return by(base::total_order_key(b.score), base::total_order_key(a.score));
        case FootprintOrder::size:
            // The value came from a float, so casting it back loses nothing. A missing major axis
            // counts as 0.
            return by(base::total_order_key(static_cast<float>(major_or_zero(b.object))),
                      base::total_order_key(static_cast<float>(major_or_zero(a.object))));
        case FootprintOrder::magnitude: {
            const auto key = [](const FootprintMatch& m) {
                // The pair's first member puts objects with a magnitude ahead of those without,
                // whatever the value. Objects without one share the same key and so tie.
                return m.object.magnitude ? std::pair{0, base::total_order_key(*m.object.magnitude)}
                                          : std::pair{1, std::uint32_t{0}};
            };
            return by(key(a), key(b));
        }
        case FootprintOrder::distance:
            return by(base::total_order_key(a.distance_deg), base::total_order_key(b.distance_deg));
        case FootprintOrder::designation:
            return by(std::string_view(a.object.designation), std::string_view(b.object.designation));
    }
    return false;
}

void sort_matches(std::vector<FootprintMatch>& matches, FootprintOrder order) {
    // The tie-break by major axis runs only when the main keys are equal; otherwise b precedes a
    // and the answer is false. Matches equal in both keep their order only because the sort is
    // stable.
    std::stable_sort(matches.begin(), matches.end(), [order](const FootprintMatch& a, const FootprintMatch& b) {
        bool tie;
        if (precedes(a, b, order, tie)) return true;
        if (!tie) return false;
        const float major_a = a.object.major_axis_arcmin.value_or(0.0f);
        const float major_b = b.object.major_axis_arcmin.value_or(0.0f);
        return base::total_order_less(major_b, major_a);
    });
}

// The candidates of a table: the records listed in the tiles of the footprint's cone.
std::expected<std::vector<CatalogObject>, CatalogIoError> table_candidates(const ObjectTable& table,
                                                                          const FootprintRegion& region) {
    const UnitVector& c = region.centre;
    // Undoes unit_vector to get the centre back in degrees. std::atan2 returns negative angles for
    // half the circle, so -90 has to become 270.
    const double ra = reduce_ra(std::atan2(c[1], c[0]) * base::kRadiansToDegrees);
    const double dec = std::asin(std::clamp(c[2], -1.0, 1.0)) * base::kRadiansToDegrees;
    // The lookup is given only the centre and the radius, not the corners, so its objects still
    // have to pass match_object_in_region.
    auto indices = object_tile_candidates(table, ra, dec, region.radius_deg);
    if (!indices) return std::unexpected(std::move(indices).error());
    std::vector<CatalogObject> objects;
    objects.reserve(indices->size());
    for (const std::uint32_t index : *indices) {
        auto object = read_object_record(table, index);
        // One unreadable record fails the whole lookup, and the objects read so far are dropped.
        if (!object) return std::unexpected(std::move(object).error());
        objects.push_back(std::move(*object));
    }
    return objects;
}

// Returns the direction from `from` to the projected sky position, scaled to length 1, not the
// offset itself. The floor on the norm avoids dividing by zero when the two points coincide, which
// gives (0, 0).
std::optional<PixelPosition> pixel_offset(const Wcs& wcs, double ra, double dec, const PixelPosition& from) {
    const auto probe = wcs_world_to_pixel(wcs, ra, dec);
    if (!probe) return std::nullopt;
    const double dx = probe->x - from.x;
    const double dy = probe->y - from.y;
    const double norm = std::fmax(std::hypot(dx, dy), 1e-12);
    return PixelPosition{dx / norm, dy / norm};
}

// Finds the image directions of north and east by projecting points one arcminute away, then turns
// from north towards east by the position angle. This follows rotation and mirroring of the image
// without reading them from the Wcs.
std::optional<double> orientation_of(const CatalogObject& object, const Wcs& wcs, const PixelPosition& at) {
    const bool round = !object.minor_axis_arcmin ||
                       (object.major_axis_arcmin && *object.minor_axis_arcmin == *object.major_axis_arcmin);
    // An elongated object without an angle has no known orientation. A round one, or one without a
    // minor axis, goes on with angle 0, which points its axis north.
    if (!object.position_angle_deg && !round) return std::nullopt;
    const double ra = object.ra_deg;
    const double dec = object.dec_deg;
    // The declination is capped at 90 so that the probe does not step over the pole.
    const auto north = pixel_offset(wcs, ra, std::fmin(dec + 1.0 / 60.0, 90.0), at);
    const auto east =
        pixel_offset(wcs, ra + (1.0 / 60.0) / std::fmax(std::cos(dec * base::kDegreesToRadians), 1e-6), dec, at);
    // A failed probe gives 0, not none; none is kept for the unknown angle above.
    if (!north || !east) return 0.0;
    const double theta = object.position_angle_deg.value_or(0.0f) * base::kDegreesToRadians;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    // With north at (0, 1), east at (-1, 0) and an angle of 30 degrees, the direction is (-0.5,
    // 0.866) and the result 120.
    return std::atan2(s * east->y + c * north->y, s * east->x + c * north->x) * base::kRadiansToDegrees;
}

}  // namespace

std::string SkyQueryError::text() const {
    if (const auto* invalid = std::get_if<InvalidCoordinate>(&reason)) {
        return "invalid ICRS coordinate (" + base::format_shortest_plain(invalid->ra) + ", " +
               base::format_shortest_plain(invalid->dec) + ")";
    }
    if (std::holds_alternative<DegenerateRegion>(reason)) {
        return "polygon vertices must form a non-degenerate convex region in boundary order";
    }
    // The last alternative is fetched without a test, so a further alternative added to the
    // variant needs its own branch above, or std::get throws.
    return "object catalog query failed: " + std::get<QueryFailed>(reason).text;
}

std::expected<FootprintRegion, SkyQueryError> footprint_region(const Wcs& wcs, std::uint32_t width,
                                                               std::uint32_t height) {
    // Corners are the centres of the outermost pixels, so a 100 x 50 image uses x = 99 and y = 49.
    // The list runs around the boundary, as the edge tests rely on neighbouring corners being
    // adjacent.
    const double right = static_cast<double>(width) - 1.0;
    const double bottom = static_cast<double>(height) - 1.0;
    const PixelPosition pixels[] = {{0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom}};
    FootprintRegion region;
    UnitVector sum{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < 4; ++i) {
        const SkyPosition sky = wcs_pixel_to_world(wcs, pixels[i].x, pixels[i].y);
        if (!std::isfinite(sky.ra) || !std::isfinite(sky.dec) || !(std::fabs(sky.dec) <= 90.0)) {
            return std::unexpected(SkyQueryError{SkyQueryError::InvalidCoordinate{sky.ra, sky.dec}});
        }
        region.corners[i] = unit_vector(sky.ra, sky.dec);
        for (std::size_t k = 0; k < 3; ++k) sum[k] += region.corners[i][k];
    }
    const auto degenerate = std::unexpected(SkyQueryError{SkyQueryError::DegenerateRegion{}});
    const double sum_length = length(sum);
    // Corners spread around the sphere can cancel out, which leaves no direction for a centre.
    if (!(sum_length > 1e-15)) return degenerate;
    region.centre = scaled(sum, 1.0 / sum_length);
    for (const UnitVector& corner : region.corners) region.radius_deg = std::fmax(region.radius_deg, angle_deg(region.centre, corner));
    // Below 90 degrees the corners share one hemisphere around the centre. A radius of 0 means
    // that they fall on one point.
    if (region.radius_deg == 0.0 || !std::isfinite(region.radius_deg) || !(region.radius_deg < 90.0)) return degenerate;
    if (!is_convex(region)) return degenerate;
    return region;
}

// Takes the smallest of the angles to the corners and to the perpendicular feet that fall on an
// edge. The result has no sign, so a point inside also gets a positive angle, and callers must
// test the side separately.
double angle_to_region_edge(const FootprintRegion& region, const UnitVector& p) {
    double best = std::numeric_limits<double>::infinity();
    const auto consider = [&best](double angle) {
        if (angle < best) best = angle;  // a NaN never replaces a number
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const UnitVector& a = region.corners[i];
        const UnitVector& b = region.corners[(i + 1) % 4];
        const double edge_length = angle_deg(a, b);
        consider(std::fmin(angle_deg(p, a), angle_deg(p, b)));
        UnitVector n = cross(a, b);
        const double n_length = length(n);
        // Coincident corners define no great circle; the corner angles already considered cover
        // such an edge.
        if (!(n_length > 1e-15)) continue;
        n = scaled(n, 1.0 / n_length);
        const double along = dot(p, n);
        // Removing the part of p along the normal leaves its projection on the edge's plane, which
        // points at the nearest place on the great circle. It vanishes when p is the circle's
        // pole, where the whole circle is 90 degrees away.
        UnitVector q{p[0] - along * n[0], p[1] - along * n[1], p[2] - along * n[2]};
        const double q_length = length(q);
        if (q_length > 1e-15) q = scaled(q, 1.0 / q_length);
        for (const UnitVector& foot : {q, scaled(q, -1.0)}) {
            // A foot lies on the edge when its angles to both ends add up to the edge length. On a
            // 2 degree edge, 0.5 + 1.5 passes, while a foot 0.5 degrees beyond one end gives 0.5 +
            // 2.5 and is skipped.
            if (std::fabs(angle_deg(foot, a) + angle_deg(foot, b) - edge_length) <= 1e-7) consider(angle_deg(p, foot));
        }
    }
    return best;
}

std::optional<FootprintMatch> match_object_in_region(const CatalogObject& object, const FootprintRegion& region,
                                                     const FootprintFilter& filter) {
    if (!filter.kinds.empty() && std::find(filter.kinds.begin(), filter.kinds.end(), object.kind) == filter.kinds.end()) {
        return std::nullopt;
    }
    // An object without a magnitude fails once a limit is set, as does one without a major axis
    // below. Values equal to the limit pass.
    if (filter.max_magnitude && (!object.magnitude || *object.magnitude > *filter.max_magnitude)) return std::nullopt;
    if (filter.min_major_arcmin && (!object.major_axis_arcmin || *object.major_axis_arcmin < *filter.min_major_arcmin)) {
        return std::nullopt;
    }
    if (filter.named_only && object.common_name.empty()) return std::nullopt;
    if (!std::isfinite(object.ra_deg) || !std::isfinite(object.dec_deg) || std::fabs(object.dec_deg) > 90.0) {
        return std::nullopt;
    }
    const UnitVector o = unit_vector(object.ra_deg, object.dec_deg);
    const double distance = angle_deg(region.centre, o);
    // Half the major axis in degrees: 30 arcmin gives 0.25. The extent acts as a circle of this
    // radius; the minor axis and position angle play no part.
    const double extent = object.major_axis_arcmin ? *object.major_axis_arcmin / 120.0 : 0.0;
    // A cheap test against the bounding cone, which spares distant objects the edge computations.
    // The small term absorbs rounding at the rim.
    if (distance > region.radius_deg + (filter.match_extent ? extent : 0.0) + 1e-10) return std::nullopt;
    const bool inside = centre_is_inside(region, o);
    if (!inside) {
        if (!filter.match_extent || !(extent > 0.0)) return std::nullopt;
        // With the centre outside, the object reaches in when its circle touches the nearest
        // boundary point; equality counts as a match.
        if (extent < angle_to_region_edge(region, o)) return std::nullopt;
    }
    return FootprintMatch{object, distance, score_of(object, region, inside), inside};
}

std::expected<std::vector<FootprintMatch>, SkyQueryError> match_objects_in_footprint(const ObjectCatalog& catalog,
                                                                                    const FootprintRegion& region,
                                                                                    const FootprintFilter& filter) {
    // Each match holds its own copy of the object, so the result does not depend on the local
    // candidate vector below.
    std::vector<FootprintMatch> matches;
    const auto offer = [&](const CatalogObject& object) {
        if (auto match = match_object_in_region(object, region, filter)) matches.push_back(std::move(*match));
    };
    if (const auto* list = std::get_if<ObjectList>(&catalog.layout)) {
        // A list layout has its objects tested one by one, while the table layouts first narrow
        // them through table_candidates.
        for (const CatalogObject& object : list->objects) offer(object);
    } else {
        const ObjectTable& table = std::holds_alternative<ObjectTable>(catalog.layout)
                                       ? std::get<ObjectTable>(catalog.layout)
                                       : std::get<SectionedObjectCatalog>(catalog.layout).table;
        auto candidates = table_candidates(table, region);
        if (!candidates) return std::unexpected(SkyQueryError{SkyQueryError::QueryFailed{candidates.error().text}});
        for (const CatalogObject& object : *candidates) offer(object);
    }
    sort_matches(matches, filter.order);
    return matches;
}

std::optional<ObjectInField> project_object_into_image(const FootprintMatch& match, const Wcs& wcs,
                                                       double scale_arcsec_px, std::uint32_t width,
                                                       std::uint32_t height) {
    const CatalogObject& object = match.object;
    const auto pixel = wcs_world_to_pixel(wcs, object.ra_deg, object.dec_deg);
    if (!pixel) return std::nullopt;
    ObjectInField placed;
    // Converts arcminutes to arcseconds, halves them and divides by the scale: 10 arcmin at 2
    // arcsec per pixel gives 150 pixels.
    placed.semi_major_px = object.major_axis_arcmin ? *object.major_axis_arcmin * 60.0 * 0.5 / scale_arcsec_px : 0.0;
    placed.semi_minor_px =
        object.minor_axis_arcmin ? *object.minor_axis_arcmin * 60.0 * 0.5 / scale_arcsec_px : placed.semi_major_px;
    // The margin keeps objects whose centre is off the image but whose major axis may reach it;
    // those without a size still get one pixel.
    const double margin = std::fmax(placed.semi_major_px, 1.0);
    // Written as a negated conjunction so that NaN coordinates are rejected too.
    if (!(-margin <= pixel->x && -margin <= pixel->y && pixel->x < width + margin && pixel->y < height + margin)) {
        return std::nullopt;
    }
    placed.orientation_deg = orientation_of(object, wcs, *pixel);
    placed.object = object;
    placed.x = pixel->x;
    placed.y = pixel->y;
    return placed;
}

std::expected<std::vector<ObjectInField>, SkyQueryError> collect_objects_in_footprint(const ObjectCatalog& catalog,
                                                                                     const Wcs& wcs,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height,
                                                                                     const FootprintFilter& filter) {
    const double scale = scale_arcsec_px(wcs);
    auto region = footprint_region(wcs, width, height);
    if (!region) return std::unexpected(std::move(region).error());
    // The filter's limit is not applied in this call, so the full ordered list is available when
    // matches drop out during placement.
    auto matches = match_objects_in_footprint(catalog, *region, filter);
    if (!matches) return std::unexpected(std::move(matches).error());
    // The limit counts placed objects, so objects off the image do not use it up.
    std::vector<ObjectInField> placed;
    for (const FootprintMatch& match : *matches) {
        // Checked before placing, so a limit of 0 returns an empty list and an unset one places
        // every match that projects into the image.
        if (filter.limit && placed.size() >= *filter.limit) break;
        if (auto object = project_object_into_image(match, wcs, scale, width, height)) placed.push_back(std::move(*object));
    }
    return placed;
}

std::expected<std::vector<ObjectInField>, SkyQueryError> list_objects_in_footprint(const ObjectCatalog& catalog,
                                                                                  const Wcs& wcs, std::uint32_t width,
                                                                                  std::uint32_t height) {
    // The default filter has no limit, so sorting again by size loses nothing. With a limit, the
    // cut would be made by score before this sort.
    auto placed = collect_objects_in_footprint(catalog, wcs, width, height, FootprintFilter{});
    if (!placed) return placed;
    // Stability carries the score order through equal sizes. Objects without a major axis have
    // size 0 and follow those with a positive one.
    std::stable_sort(placed->begin(), placed->end(), [](const ObjectInField& a, const ObjectInField& b) {
        return base::total_order_less(b.semi_major_px, a.semi_major_px);
    });
    return placed;
}

}  // namespace vantu::core::catalog
