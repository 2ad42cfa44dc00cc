/*
 * Picks the catalogued nebulae and dark clouds that can stand as depth planes of their own and
 * gives them a mask and, where known, a distance. The object catalog and its distance file are
 * opened first; without either the call fails, and report_nebula_failure can turn that failure
 * into a warning. The objects in the image are then filtered by kind, size, distance, focus and
 * crowding, and the accepted ones are remembered so that later ones can be tested against them. A
 * mask comes from the catalogued outline if one projects, else from the object's ellipse.
 */
#include "parallax/plane/nebula_distances.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <variant>

#include "core/catalog/catalog_object.hpp"
#include "core/catalog/data_file_locate.hpp"
#include "parallax/lift/catalogued_objects.hpp"
#include "core/catalog/object_footprint.hpp"
#include "core/catalog/object_lookup.hpp"
#include "parallax/lift/object_ring.hpp"
#include "parallax/plane/plane_mask_shapes.hpp"

namespace vantu::parallax {
namespace {

namespace catalog = core::catalog;

constexpr double smallest_semi_axis_px = 12.0;
// A share of the shorter image side: a 4000×3000 image admits semi-major axes up to 1800 pixels.
constexpr double largest_semi_axis_share = 0.6;
// Relative, and used both against the background and between overlapping objects. With the
// background at 400 pc, a nebula at 350 pc differs by 50, less than 60, and counts as being at the
// same distance.
constexpr double same_distance = 0.15;

struct PlacedDistance {
    double distance = 0.0;
    std::string basis;
};

// The text after the reference's last ':', the whole reference without one.
std::string reference_name(std::string_view reference) {
    // A reference "a:b" gives "b"; one that ends in a colon gives an empty name.
    const std::size_t colon = reference.rfind(':');
    return std::string(colon == std::string_view::npos ? reference : reference.substr(colon + 1));
}

std::optional<catalog::ObjectDistance> distance_entry(const catalog::ObjectDistances& distances,
                                                      const catalog::CatalogObject& object) {
    // The object's own identifier wins; alternates are tried in their listed order, and the first
    // hit ends the search.
    if (auto found = catalog::find_object_distance_entry(distances, object.object_id)) return found;
    for (const std::string& alternate : object.alternate_ids)
        if (!alternate.empty())
            if (auto found = catalog::find_object_distance_entry(distances, alternate)) return found;
    return std::nullopt;
}

// The object's distance and its text; none when it has none that counts here.
std::optional<PlacedDistance> nebula_distance(const catalog::CatalogObject& object,
                                              const catalog::ObjectDistances& distances, double background_pc,
                                              const GivenDistances& given) {
    // A distance the caller gave for the object itself overrides anything in the distance file,
    // including the tests below.
    if (auto distance = given_object_distance(object, given)) return PlacedDistance{*distance, "given"};
    const std::optional<catalog::ObjectDistance> entry = distance_entry(distances, object);
    if (!entry) return std::nullopt;
    const bool contained = entry->basis == catalog::DistanceBasis::contained;
    // A contained object takes its distance from the object around it, so a caller's distance for
    // that surrounding object applies here too and replaces the filed number.
    if (contained && entry->reference_object)
        if (auto found = given.find(*entry->reference_object); found != given.end())
            return PlacedDistance{found->second, "given for " + reference_name(*entry->reference_object) + ", around it"};
    // A nearby-cloud distance counts for dark clouds but not for nebulae. Any other basis not
    // named here leaves the object without a distance.
    const bool counts =
        entry->basis == catalog::DistanceBasis::measured || contained ||
        (entry->basis == catalog::DistanceBasis::nearby_cloud && object.kind == catalog::dark_cloud_object_kind);
    if (!counts) return std::nullopt;
    // A range of 350 to 500 pc around a background at 400 pc cannot tell the two apart, so the
    // background's own distance is used. place_nebula_distances then drops a nebula, its
    // difference being zero, but may keep a dark cloud.
    if (entry->lower_pc && entry->upper_pc && *entry->lower_pc <= background_pc && background_pc <= *entry->upper_pc)
        return PlacedDistance{background_pc, "its range takes in the nebula's"};
    if (contained && entry->reference_object)
        return PlacedDistance{entry->distance_pc, "that of " + reference_name(*entry->reference_object) + ", around it"};
    const std::string basis(catalog::distance_basis_name(entry->basis));
    if (entry->method == catalog::DistanceMethod::unspecified) return PlacedDistance{entry->distance_pc, basis};
    return PlacedDistance{entry->distance_pc, std::string(catalog::distance_method_name(entry->method)) + ", " + basis};
}

double radius_in(const PixelEllipse& ellipse, double x, double y) {
    // Axes under one pixel count as one, so a zero axis never reaches the radius calculation.
    // Results up to 1 mean inside the ellipse.
    return elliptical_radius(x, y, ellipse.x, ellipse.y, std::max(ellipse.a, 1.0), std::max(ellipse.b, 1.0),
                             ellipse.angle);
}

// A record without an ordering text sorts first.
std::pair<bool, std::string_view> ordering_key(const catalog::OutlineGeometry& outline) {
    // False sorts before true, which puts unlabelled records first. The key only views the label,
    // so the outline must outlive it.
    if (!outline.label) return {false, {}};
    return {true, *outline.label};
}

// The outline of the shape record whose label sorts first (none first), projected onto the
// image; polygons with a vertex that does not project are left out.
std::vector<OutlinePolygon> projected_outline(const catalog::ObjectCatalog& opened, const std::string& object_id,
                                              const core::Wcs& wcs) {
    std::vector<OutlinePolygon> polygons;
    auto shapes = catalog::find_object_shapes(opened, object_id);
    // Shapes that cannot be read are treated like shapes that do not exist: the empty result sends
    // the caller to the ellipse mask.
    if (!shapes) return polygons;
    const catalog::OutlineGeometry* chosen = nullptr;
    for (const catalog::DetailShape& shape : *shapes) {
        const auto* outline = std::get_if<catalog::OutlineGeometry>(&shape.geometry);
        if (outline == nullptr) continue;
        // The strict comparison keeps the earlier record when two labels are equal.
        if (chosen == nullptr || ordering_key(*outline) < ordering_key(*chosen)) chosen = outline;
    }
    if (chosen == nullptr) return polygons;
    for (const catalog::OutlineRing& ring : chosen->rings) {
        if (ring.vertices.size() < 3 || !ring.ring_flag) continue;
        OutlinePolygon polygon;
        for (const catalog::OutlineVertex& vertex : ring.vertices) {
            const auto pixel = core::wcs_world_to_pixel(wcs, vertex[0], vertex[1]);
            // Stopping early leaves the polygon shorter than its ring, which the size test after
            // the loop detects: a 40-vertex ring failing at its tenth vertex holds 9 points and is
            // dropped.
            if (!pixel) break;
            polygon.emplace_back(pixel->x, pixel->y);
        }
        if (polygon.size() == ring.vertices.size()) polygons.push_back(std::move(polygon));
    }
    return polygons;
}

}  // namespace

std::expected<NebulaCandidates, ParallaxError> place_nebula_distances(const SceneOptions& options,
                                                                     const core::Wcs& wcs,
                                                                     const LightImage& starless, ImagePoint focus,
                                                                     double background_pc,
                                                                     const GivenDistances& given) {
    auto located = require_object_catalog(options.objects, "they need the object catalog");
    if (!located) return std::unexpected(std::move(located).error());
    const std::filesystem::path& catalog_path = *located;
    auto distances_path = catalog::locate_object_distances(options.object_distances, catalog_path);
    // The lookup has three outcomes: an error, nothing found, or a path. The first two must be
    // ruled out before the path is taken out of the variant.
    if (auto* failure = std::get_if<catalog::DataFileLocateError>(&distances_path))
        return std::unexpected(ParallaxError::message(failure->text()));
    if (std::holds_alternative<std::monostate>(distances_path))
        return std::unexpected(ParallaxError::message(
            "they need the object distance file: " +
            catalog::DataFileLocateError::object_distances_not_found(catalog_path).text()));
    const std::filesystem::path& distance_file = std::get<std::filesystem::path>(distances_path);
    auto opened = open_object_catalog_at(catalog_path);
    if (!opened) return std::unexpected(std::move(opened).error());
    auto distances = catalog::read_object_distances(distance_file, *opened);
    if (!distances) return std::unexpected(ParallaxError{ParallaxError::Open{distance_file, distances.error().text}});
    const std::size_t width = starless.width;
    const std::size_t height = starless.height;
    auto objects = catalog::list_objects_in_footprint(*opened, wcs, static_cast<std::uint32_t>(width),
                                                      static_cast<std::uint32_t>(height));
    if (!objects) return std::unexpected(ParallaxError::message(objects.error().text()));

    struct Placed {
        PixelEllipse ellipse;
        std::optional<double> distance;
    };
    // Holds accepted objects in catalog order, so where two compete for the same place the earlier
    // one stays.
    std::vector<Placed> placed;
    NebulaCandidates candidates;
    const double largest_semi_axis =
        largest_semi_axis_share * static_cast<double>(std::min(width, height));
    for (const catalog::ObjectInField& object : *objects) {
        const std::uint8_t kind = object.object.kind;
        const bool dark = kind == catalog::dark_cloud_object_kind;
        if (!dark && !catalog::is_nebula_object_kind(kind)) continue;
        // Written as a negation so that a NaN axis is skipped too.
        if (!(object.semi_major_px >= smallest_semi_axis_px && object.semi_major_px <= largest_semi_axis)) continue;

        const std::optional<PlacedDistance> distance = nebula_distance(object.object, *distances, background_pc, given);
        // Beyond this line a nebula always has a distance, which the unchecked dereferences below
        // depend on. A dark cloud may go on without one.
        if (!distance && !dark) continue;
        if (!dark && std::fabs(distance->distance - background_pc) < same_distance * background_pc) continue;

        const double angle = object.orientation_deg ? *object.orientation_deg * std::numbers::pi / 180.0 : 0.0;
        // Without an orientation the ellipse cannot be turned the right way, so a circle with the
        // major axis is used.
        const double b = object.orientation_deg ? object.semi_minor_px : object.semi_major_px;
        const PixelEllipse ellipse{object.x, object.y, object.semi_major_px, std::max(b, 1.0), angle};
        const bool contains_focus = radius_in(ellipse, focus.first, focus.second) <= 1.0;
        // A nebula covering the focus gets no plane of its own, whereas a dark cloud there is kept
        // and flagged.
        if (!dark && contains_focus) continue;

        const std::optional<double> this_distance =
            distance ? std::optional<double>(distance->distance) : std::nullopt;
        // An object is crowded out when its centre lies in an accepted ellipse and the distances
        // agree, or both are unknown. Against one at 300 pc, 340 pc is crowded (40 is under 45)
        // and 350 pc is not. One known and one unknown distance do not clash.
        const bool crowded = std::ranges::any_of(placed, [&](const Placed& other) {
            if (radius_in(other.ellipse, ellipse.x, ellipse.y) > 1.0) return false;
            if (!other.distance && !this_distance) return true;
            return other.distance && this_distance &&
                   std::fabs(*other.distance - *this_distance) < same_distance * *other.distance;
        });
        if (crowded) continue;

        const std::vector<OutlinePolygon> outline = projected_outline(*opened, object.object.object_id, wcs);
        std::optional<PlaneMask> mask;
        if (!outline.empty())
            mask = outline_plane_mask(outline, width, height);
        else
            mask = dark ? ellipse_plane_mask(starless, ellipse, -1.0f) : object_ellipse_mask(starless, ellipse);
        // Skipped before it is recorded as placed, so an object without a mask cannot crowd out a
        // later one.
        if (!mask) continue;

        placed.push_back({ellipse, this_distance});
        const std::string& name = object.object.designation;
        // A dark cloud without a distance is stored as 0.0 with no basis text; the missing basis,
        // not the zero, tells the two cases apart.
        if (dark)
            candidates.dark_clouds.push_back({name, std::move(*mask), this_distance.value_or(0.0),
                                              distance ? std::optional(distance->basis) : std::nullopt,
                                              contains_focus});
        else
            candidates.nebulae.push_back({name, std::move(*mask), distance->basis, name, distance->distance, false});
    }
    return candidates;
}

// Trades the error for a warning and an empty candidate set, so that a missing catalog costs the
// nebula planes and not the whole scene.
NebulaCandidates report_nebula_failure(base::ProgressSink* progress, const ParallaxError& error) {
    base::report_warning(progress, "no catalogued nebulae as depth planes: " + parallax_error_text(error));
    return {};
}

}  // namespace vantu::parallax
