#include "parallax/overlay/catalogued_labels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/catalog/catalog_object.hpp"
#include "core/catalog/data_file_locate.hpp"
#include "core/catalog/object_lookup.hpp"
#include "parallax/compose/star_distance_rule.hpp"
#include "parallax/lift/catalogued_objects.hpp"
#include "parallax/overlay/catalogue_colour.hpp"
#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {
namespace {

namespace catalog = core::catalog;

constexpr Rgb8 star_label_colour{0xFF, 0xD4, 0x79};

// The nearest scene star within `radius` of the point, the earlier one on a tie.
const SceneStar* nearest_star(const Scene& scene, double x, double y, double radius) {
    const SceneStar* nearest = nullptr;
    double nearest_distance = 0.0;
    for (const SceneStar& star : *scene.stars) {
        const double d = std::hypot(star.x - x, star.y - y);
        if (d <= radius && (nearest == nullptr || d < nearest_distance)) {
            nearest = &star;
            nearest_distance = d;
        }
    }
    return nearest;
}

// The lifted galaxy the object is, by identifier, else the first whose ellipse holds its centre.
const LiftedGalaxyEntry* lifting_galaxy(const PreparedScene& scene, const catalog::ObjectInField& hit) {
    for (const LiftedGalaxyEntry& galaxy : scene.lifted_galaxies)
        if (galaxy.name == hit.object.designation) return &galaxy;
    for (const LiftedGalaxyEntry& galaxy : scene.lifted_galaxies) {
        const PixelEllipse& e = galaxy.ellipse;
        const double dx = hit.x - e.x, dy = hit.y - e.y;
        const double u = (std::cos(e.angle) * dx + std::sin(e.angle) * dy) / std::max(e.a, 1.0);
        const double v = (std::cos(e.angle) * dy - std::sin(e.angle) * dx) / std::max(e.b, 1.0);
        if (u * u + v * v <= 1.0) return &galaxy;
    }
    return nullptr;
}

// Every ring of every shape the catalog holds for the object, projected and shifted.
std::vector<std::vector<ImagePointF>> outline_rings(const catalog::ObjectCatalog& objects, const core::Wcs& wcs,
                                                    const std::string& object_id, ImagePointF offset) {
    std::vector<std::vector<ImagePointF>> rings;
    if (object_id.empty()) return rings;
    const auto shapes = catalog::find_object_shapes(objects, object_id);
    if (!shapes) return rings;  // no outline, never an error
    for (const catalog::DetailShape& shape : *shapes) {
        const auto* outline = std::get_if<catalog::OutlineGeometry>(&shape.geometry);
        if (outline == nullptr) continue;
        for (const catalog::OutlineRing& ring : outline->rings)
            if (auto points = project_outline_points(ring, wcs, offset)) rings.push_back(std::move(*points));
    }
    return rings;
}

std::string label_text(const catalog::CatalogObject& object) {
    const std::string& id = object.designation;
    const std::string& name = object.common_name;
    if (name.empty() || name == id) return name.empty() ? id : name;
    return id + " \u00B7 " + name;
}

OverlayLabel catalogued_label(const PreparedScene& prepared, const catalog::ObjectCatalog& objects,
                              const catalog::ObjectInField& hit) {
    const Scene& scene = prepared.scene;
    OverlayLabel label;
    label.object = hit.object;
    label.text = label_text(hit.object);
    label.x = hit.x;
    label.y = hit.y;
    if (catalog::is_star_like_object_kind(hit.object.kind)) {
        label.shape = StarMarkShape{};
        label.on_star = true;
        label.colour = star_label_colour;
        if (const SceneStar* star = nearest_star(scene, hit.x, hit.y, std::max(hit.semi_major_px, 4.0))) {
            label.x = star->x;
            label.y = star->y;
            label.distance = effective_star_distance(scene, *star);
        } else {
            label.distance = scene.unmatched_pc;
        }
        return label;
    }
    label.distance = depth_at_pixel(scene, hit.x, hit.y);
    if (const LiftedGalaxyEntry* galaxy = lifting_galaxy(prepared, hit)) {
        label.x = galaxy->x + hit.x - galaxy->ellipse.x;
        label.y = galaxy->y + hit.y - galaxy->ellipse.y;
        label.distance = galaxy->distance_pc;
    }
    // The query gives an angle for the objects it places as ellipses; the others are circles.
    label.major = hit.semi_major_px;
    if (hit.orientation_deg) {
        label.minor = hit.semi_minor_px;
        label.shape = EllipseShape{*hit.orientation_deg, hit.semi_major_px, hit.semi_minor_px};
    } else {
        label.minor = hit.semi_major_px;
        label.shape = CircleShape{hit.semi_major_px};
    }
    auto rings = outline_rings(objects, prepared.wcs, hit.object.object_id, {label.x - hit.x, label.y - hit.y});
    if (!rings.empty()) label.shape = OutlineShape{std::move(rings)};
    label.colour = catalogue_colour(hit.object.designation);
    return label;
}

std::expected<LabelList, ParallaxError> compute_catalogued_labels(const PreparedScene& scene) {
    auto located = require_object_catalog(scene.objects, "labelling objects needs the object catalog");
    if (!located) return std::unexpected(std::move(located).error());
    auto objects = open_object_catalog_at(*located);
    if (!objects) return std::unexpected(std::move(objects.error()));
    const auto hits = catalog::list_objects_in_footprint(*objects, scene.wcs, static_cast<std::uint32_t>(scene.width),
                                                         static_cast<std::uint32_t>(scene.height));
    if (!hits) return std::unexpected(parallax_error_from_catalog(hits.error()));
    LabelList labels;
    for (const catalog::ObjectInField& hit : *hits)
        if (hit.object.kind != catalog::never_shown_object_kind)
            labels.push_back(catalogued_label(scene, *objects, hit));
    return labels;
}

}  // namespace

std::expected<std::shared_ptr<const LabelList>, ParallaxError> label_catalogued_objects(const PreparedScene& scene) {
    if (auto stored = scene.catalogued_labels.get()) return stored;
    auto labels = compute_catalogued_labels(scene);
    if (!labels) return std::unexpected(std::move(labels.error()));
    return scene.catalogued_labels.set_if_empty(std::make_shared<const LabelList>(std::move(*labels)));
}

OverlayLabel user_overlay_label(const Label& label, const Scene& scene, Rgb8 colour) {
    OverlayLabel out;
    out.shape = UserMarkShape{label.radius};
    out.text = label.text;
    out.x = label.x;
    out.y = label.y;
    out.distance = depth_at_pixel(scene, label.x, label.y);
    out.colour = colour;
    return out;
}

std::optional<std::vector<ImagePointF>> project_outline_points(const catalog::OutlineRing& ring, const core::Wcs& wcs,
                                                               ImagePointF offset) {
    std::vector<ImagePointF> points;
    points.reserve(ring.vertices.size() + 1);
    for (const catalog::OutlineVertex& vertex : ring.vertices) {
        const auto pixel = core::wcs_world_to_pixel(wcs, vertex[0], vertex[1]);
        if (!pixel) return std::nullopt;
        points.push_back({pixel->x + offset.x, pixel->y + offset.y});
    }
    const bool closed = ring.ring_flag;
    if (closed && !points.empty()) points.push_back(points.front());
    if (points.empty() || (!closed && points.size() < 2)) return std::nullopt;
    return points;
}

ParallaxError parallax_error_from_catalog(const catalog::SkyQueryError& error) {
    return ParallaxError::message(error.text());
}

}  // namespace vantu::parallax
