#pragma once

// The catalogued objects of a plate-solved image: those whose centre lies in the spherical
// quadrilateral of the image's corners, or whose extent reaches into it; scored, ordered and
// placed in the image.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/catalog/object_catalog.hpp"
#include "core/wcs/wcs.hpp"

namespace vantu::core::catalog {

using UnitVector = std::array<double, 3>;

struct FootprintRegion {
    std::array<UnitVector, 4> corners;  // pixels (0, 0), (W-1, 0), (W-1, H-1), (0, H-1)
    UnitVector centre;
    double radius_deg = 0.0;  // largest angle from the centre to a corner
};

enum class FootprintOrder : std::uint8_t {
    score,        // highest first
    size,         // major axis, largest first
    magnitude,    // brightest first, none last
    distance,     // from the footprint centre, nearest first
    designation,  // bytewise ascending
};

// Every order breaks ties by the larger major axis, then keeps the candidates' order.
struct FootprintFilter {
    std::optional<std::size_t> limit;  // of placed objects
    std::vector<std::uint8_t> kinds;   // empty: every kind
    std::optional<float> max_magnitude;
    std::optional<float> min_major_arcmin;
    bool named_only = false;
    bool match_extent = true;  // also objects whose centre is outside but whose extent reaches in
    FootprintOrder order = FootprintOrder::score;
};

struct FootprintMatch {
    CatalogObject object;
    double distance_deg = 0.0;  // from the footprint centre
    double score = 0.0;         // in [0, 1]
    bool centre_inside = false;
};

struct ObjectInField {
    std::optional<double> orientation_deg;  // of the major axis, atan2(dy, dx) in pixels
    CatalogObject object;
    double x = 0.0;
    double y = 0.0;
    double semi_major_px = 0.0;  // 0 without a major axis
    double semi_minor_px = 0.0;  // semi_major_px without a minor axis
};

struct SkyQueryError {
    struct InvalidCoordinate {
        double ra;
        double dec;
    };
    struct DegenerateRegion {};
    struct QueryFailed {
        std::string text;
    };
    std::variant<InvalidCoordinate, DegenerateRegion, QueryFailed> reason;

    std::string text() const;
};

// The footprint of a W x H image, checked to be a proper convex quadrilateral under 90
// degrees of radius.
std::expected<FootprintRegion, SkyQueryError> footprint_region(const Wcs& wcs, std::uint32_t width,
                                                               std::uint32_t height);

// The test and score of one object; none when the filter or the region excludes it.
std::optional<FootprintMatch> match_object_in_region(const CatalogObject& object, const FootprintRegion& region,
                                                     const FootprintFilter& filter);

// The smallest angle in degrees from p to the region's boundary.
double angle_to_region_edge(const FootprintRegion& region, const UnitVector& p);

// The accepted objects of the footprint in the filter's order, before the limit and placement.
std::expected<std::vector<FootprintMatch>, SkyQueryError> match_objects_in_footprint(const ObjectCatalog& catalog,
                                                                                    const FootprintRegion& region,
                                                                                    const FootprintFilter& filter);

// The placement of one object at `scale_arcsec_px`; none when it cannot be projected or lies
// outside the image and its margin.
std::optional<ObjectInField> project_object_into_image(const FootprintMatch& match, const Wcs& wcs,
                                                       double scale_arcsec_px, std::uint32_t width,
                                                       std::uint32_t height);

// The placed objects in the filter's order; a limit keeps that many placed objects.
std::expected<std::vector<ObjectInField>, SkyQueryError> collect_objects_in_footprint(const ObjectCatalog& catalog,
                                                                                     const Wcs& wcs,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height,
                                                                                     const FootprintFilter& filter);

// The default query, reordered by semi_major_px, largest first (equal sizes in score order).
std::expected<std::vector<ObjectInField>, SkyQueryError> list_objects_in_footprint(const ObjectCatalog& catalog,
                                                                                  const Wcs& wcs, std::uint32_t width,
                                                                                  std::uint32_t height);

}  // namespace vantu::core::catalog
