/*
 * Answers scene preparation's questions to the object catalog: which object at the focus sets the
 * background distance, which galaxies can be lifted, and which identifiers the user's named
 * distances refer to. The named distances are resolved first into a map keyed by identifier, which
 * find_background_object then prefers to the distance file. Without a catalog, the first two
 * questions give an empty answer unless the options name a place for it, while named distances
 * fail. Each public search opens the catalog anew, so no state is shared between calls.
 */
#include "parallax/lift/catalogued_objects.hpp"

#include <cfloat>
#include <cmath>
#include <numbers>
#include <tuple>
#include <variant>

#include "base/white_space.hpp"
#include "core/catalog/catalog_object.hpp"
#include "core/catalog/data_file_locate.hpp"
#include "core/catalog/object_footprint.hpp"
#include "core/catalog/object_lookup.hpp"
#include "core/catalog/object_name_key.hpp"
#include "parallax/lift/object_ring.hpp"

namespace vantu::parallax {
namespace {

namespace catalog = core::catalog;

// This one is a semi-major axis in pixels; the two clearances below are elliptical radii, where 1
// lies on the ellipse's edge.
constexpr double smallest_galaxy_px = 4.0;
constexpr double focus_clearance = 2.0;
constexpr double candidate_clearance = 1.5;

std::unexpected<ParallaxError> open_failure(const std::filesystem::path& path, std::string text) {
    return std::unexpected(ParallaxError{ParallaxError::Open{path, std::move(text)}});
}

// The catalog's path; none when the default search finds nothing, an error when the
// `objects` option names a place without one.
std::expected<std::optional<std::filesystem::path>, ParallaxError> locate_object_catalog(
    const SceneOptions& options) {
    auto located = catalog::locate_data_file(options.objects, catalog::object_catalog_request);
    if (auto* path = std::get_if<std::filesystem::path>(&located)) return *path;
    if (options.objects) return std::unexpected(ParallaxError{ParallaxError::MissingFile{std::get<1>(located).text()}});
    return std::nullopt;
}

// Without an orientation the angle is 0 and its value does not matter, because second_axis_of then
// makes the shape a circle.
double angle_of(const catalog::ObjectInField& object) {
    return object.orientation_deg ? *object.orientation_deg * std::numbers::pi / 180.0 : 0.0;
}

// The second semi-axis: the minor one when the object has an angle, else the major one.
double second_axis_of(const catalog::ObjectInField& object) {
    return object.orientation_deg ? object.semi_minor_px : object.semi_major_px;
}

// How far the focus lies outside the object's ellipse, 0 inside it.
double edge_distance(const catalog::ObjectInField& object, double focus_x, double focus_y) {
    const double centre_distance = std::hypot(focus_x - object.x, focus_y - object.y);
    const double a = object.semi_major_px;
    if (a <= 0.0) return centre_distance;
    // A minor axis of zero is raised to the smallest normal double, so the radius is computed with
    // an axis above zero.
    const double b = object.orientation_deg ? std::max(object.semi_minor_px, DBL_MIN) : a;
    const double e = elliptical_radius(focus_x, focus_y, object.x, object.y, a, b, angle_of(object));
    // Measured along the line to the centre, not to the nearest point of the edge. That line meets
    // the ellipse at centre_distance / e: with the focus 100 px from the centre of a circle of
    // radius 25, e is 4 and the result is 100 * (1 - 1/4) = 75.
    return e <= 1.0 ? 0.0 : centre_distance * (1.0 - 1.0 / e);
}

// Every object one of whose names has the normalized form `key`, scanning the object list.
std::vector<const catalog::CatalogObject*> objects_named_in_list(const catalog::ObjectList& list,
                                                                 const std::string& key) {
    const auto matches = [&](const std::string& name) { return catalog::normalize_object_name(name) == key; };
    std::vector<const catalog::CatalogObject*> found;
    for (const catalog::CatalogObject& object : list.objects) {
        // Missing common names and identifiers are left out, so they cannot match a key. All tests
        // merge into one flag, so an object matching by several names is added once.
        bool named = matches(object.designation) || (!object.common_name.empty() && matches(object.common_name)) ||
                     (!object.object_id.empty() && matches(object.object_id));
        for (const std::string& alias : object.aliases) named = named || matches(alias);
        if (named) found.push_back(&object);
    }
    return found;
}

// The identifiers of the objects named `name`; an error for a damaged name index.
std::expected<std::vector<std::string>, catalog::CatalogIoError> identifiers_named(
    const catalog::ObjectCatalog& opened, std::string_view name) {
    std::vector<std::string> ids;
    if (const auto* list = std::get_if<catalog::ObjectList>(&opened.layout)) {
        for (const catalog::CatalogObject* object : objects_named_in_list(*list, catalog::normalize_object_name(name)))
            ids.push_back(object->object_id);
        return ids;
    }
    // Both other layouts hold an object table, either directly or inside the sectioned catalog,
    // and share one lookup. Only this branch can fail; scanning a list cannot.
    const catalog::ObjectTable& table = std::holds_alternative<catalog::ObjectTable>(opened.layout)
                                            ? std::get<catalog::ObjectTable>(opened.layout)
                                            : std::get<catalog::SectionedObjectCatalog>(opened.layout).table;
    auto matches = catalog::lookup_v3_objects_by_name(table, name);
    if (!matches) return std::unexpected(std::move(matches).error());
    for (const catalog::NameMatch& match : *matches) ids.push_back(match.object.object_id);
    return ids;
}

}  // namespace

std::string catalogued_object_label(const catalog::CatalogObject& object) {
    if (object.common_name.empty()) return object.designation;
    return object.designation + " (" + object.common_name + ")";
}

// Stricter than locate_object_catalog: a default search that finds nothing is an error here too,
// because the caller cannot go on without a catalog.
std::expected<std::filesystem::path, ParallaxError> require_object_catalog(
    const std::optional<std::filesystem::path>& objects, std::string_view context) {
    auto located = catalog::locate_data_file(objects, catalog::object_catalog_request);
    if (auto* failure = std::get_if<catalog::DataFileLocateError>(&located))
        return std::unexpected(
            ParallaxError{ParallaxError::MissingFile{std::string(context) + ": " + failure->text()}});
    return std::get<std::filesystem::path>(located);
}

std::expected<catalog::ObjectCatalog, ParallaxError> open_object_catalog_at(const std::filesystem::path& path) {
    auto opened = catalog::open_object_catalog(path);
    if (!opened) return open_failure(path, opened.error().error.text);
    return std::move(*opened);
}

std::optional<double> given_object_distance(const catalog::CatalogObject& object, const GivenDistances& given) {
    if (auto found = given.find(object.object_id); found != given.end()) return found->second;
    for (const std::string& alternate : object.alternate_ids)
        if (auto found = given.find(alternate); found != given.end()) return found->second;
    return std::nullopt;
}

BackgroundObject resolve_object_distance(std::string label, const catalog::ObjectDistance& record,
                                         const GivenDistances& given) {
    // A contained object takes its distance from a reference object, so a distance the user gave
    // for that reference replaces the recorded one: with 1300 given for it, the result is 1300
    // with the basis "given". If nothing was given for the reference, the record stands.
    if (record.basis == catalog::DistanceBasis::contained && record.reference_object)
        if (auto found = given.find(*record.reference_object); found != given.end())
            return {std::move(label), found->second, "given"};
    return {std::move(label), record.distance_pc, std::string(catalog::distance_basis_name(record.basis))};
}

std::expected<std::optional<BackgroundObject>, ParallaxError> find_background_object(
    const SceneOptions& options, const core::Wcs& wcs, std::size_t width, std::size_t height, double focus_x,
    double focus_y, const GivenDistances& given) {
    auto catalog_path = locate_object_catalog(options);
    if (!catalog_path) return std::unexpected(std::move(catalog_path).error());
    if (!*catalog_path) return std::nullopt;
    // The search also receives the catalog's path. It has three outcomes: a failure is an error,
    // no file at all means no background object, and otherwise there is a path.
    auto distances_path = catalog::locate_object_distances(options.object_distances, **catalog_path);
    if (auto* failure = std::get_if<catalog::DataFileLocateError>(&distances_path))
        return std::unexpected(ParallaxError::message(failure->text()));
    if (std::holds_alternative<std::monostate>(distances_path)) return std::nullopt;
    const std::filesystem::path& distance_file = std::get<std::filesystem::path>(distances_path);

    auto opened = open_object_catalog_at(**catalog_path);
    if (!opened) return std::unexpected(std::move(opened).error());
    auto distances = catalog::read_object_distances(distance_file, *opened);
    if (!distances) return open_failure(distance_file, distances.error().text);
    auto objects = catalog::collect_objects_in_footprint(*opened, wcs, static_cast<std::uint32_t>(width),
                                                         static_cast<std::uint32_t>(height), {});
    if (!objects) return std::unexpected(ParallaxError::message(objects.error().text()));

    const double diagonal = std::hypot(static_cast<double>(width), static_cast<double>(height));
    const double near = diagonal / 20.0;
    // Tuples compare left to right with false before true: objects containing the focus come
    // first, among them those not small, then the least product of semi-axes; outside objects go
    // by edge distance. In a 6000x4000 image `small` is about 72 px, so of three objects around
    // the focus with axes 1000x800, 300x200 and 50x40, the 300x200 one wins.
    const double small = diagonal * 0.01;
    using Rank = std::tuple<bool, bool, double>;
    const catalog::ObjectInField* chosen = nullptr;
    Rank best{};
    for (const catalog::ObjectInField& object : *objects) {
        // An object needs a record in the distance file even if the user gave it a distance. This
        // also ensures that the lookup for the chosen object at the end finds a record to
        // dereference.
        if (!catalog::object_distance_for(*distances, object.object)) continue;
        const double edge = edge_distance(object, focus_x, focus_y);
        // An object without a size can have edge distance 0 when its centre is on the focus; it
        // still ranks as outside, behind every object that really surrounds the focus.
        const bool inside = edge == 0.0 && object.semi_major_px > 0.0;
        // Outside objects qualify up to a twentieth of the diagonal from the focus, about 361 px
        // in a 6000x4000 image.
        if (!inside && edge > near) continue;
        const Rank rank{!inside, inside && object.semi_major_px < small,
                        inside ? object.semi_major_px * object.semi_minor_px : edge};
        // The strict comparison keeps the earlier object when two rank equally.
        if (chosen == nullptr || rank < best) {
            chosen = &object;
            best = rank;
        }
    }
    if (chosen == nullptr) return std::nullopt;

    std::string label = catalogued_object_label(chosen->object);
    // A distance given for the object itself goes first; resolve_object_distance then tries its
    // reference object and last the record.
    if (auto distance = given_object_distance(chosen->object, given))
        return BackgroundObject{std::move(label), *distance, "given"};
    return resolve_object_distance(std::move(label), *catalog::object_distance_for(*distances, chosen->object), given);
}

std::expected<std::vector<GalaxyCandidate>, ParallaxError> galaxies_for_lifting(const SceneOptions& options,
                                                                                const core::Wcs& wcs,
                                                                                std::size_t width, std::size_t height,
                                                                                double focus_x, double focus_y) {
    auto catalog_path = locate_object_catalog(options);
    if (!catalog_path) return std::unexpected(std::move(catalog_path).error());
    if (!*catalog_path) return std::vector<GalaxyCandidate>{};
    auto opened = open_object_catalog_at(**catalog_path);
    if (!opened) return std::unexpected(std::move(opened).error());
    auto objects = catalog::list_objects_in_footprint(*opened, wcs, static_cast<std::uint32_t>(width),
                                                      static_cast<std::uint32_t>(height));
    if (!objects) return std::unexpected(ParallaxError::message(objects.error().text()));

    std::vector<GalaxyCandidate> candidates;
    for (const catalog::ObjectInField& object : *objects) {
        // Only kept galaxies count towards the limit; skipped ones use up no place.
        if (candidates.size() == most_galaxy_candidates) break;
        // Written as a negated comparison so that a NaN axis is rejected as well.
        if (object.object.kind != catalog::galaxy_object_kind || !(object.semi_major_px >= smallest_galaxy_px))
            continue;
        // The second axis is at least 1 px, so a galaxy seen edge-on does not become an ellipse
        // without width.
        const PixelEllipse ellipse{object.x, object.y, object.semi_major_px, std::max(second_axis_of(object), 1.0),
                                   angle_of(object)};
        const auto radius_from = [](const PixelEllipse& e, double x, double y) {
            return elliptical_radius(x, y, e.x, e.y, std::max(e.a, 1.0), std::max(e.b, 1.0), e.angle);
        };
        // Leaves out galaxies at or around the focus: with a round one of radius 30 and the focus
        // 55 px from its centre, 55 / 30 is about 1.83, within the clearance of 2.
        if (radius_from(ellipse, focus_x, focus_y) <= focus_clearance) continue;
        bool crowded = false;
        // Earlier galaxies win, and only the new centre is tested against the kept ellipses. Along
        // the major axis of a kept 40 px galaxy, a centre 50 px away gives 1.25 and is dropped,
        // while one 70 px away gives 1.75 and stays.
        for (const GalaxyCandidate& kept : candidates)
            crowded = crowded || radius_from(kept.ellipse, ellipse.x, ellipse.y) <= candidate_clearance;
        if (crowded) continue;
        candidates.push_back({object.object.designation, ellipse});
    }
    return candidates;
}

std::expected<GivenDistances, ParallaxError> distances_given_by_name(const SceneOptions& options) {
    GivenDistances given;
    // Returning here means that the catalog is required only when distances are given by name.
    if (options.named_distances.empty()) return given;
    auto located = require_object_catalog(options.objects, "distances given by object name need the object catalog");
    if (!located) return std::unexpected(std::move(located).error());
    const std::filesystem::path& path = *located;
    auto opened = open_object_catalog_at(path);
    if (!opened) return std::unexpected(std::move(opened).error());
    for (const auto& [raw_name, distance] : options.named_distances) {
        const std::string name(base::trim_white_space(raw_name));
        // A name of which normalizing leaves nothing is refused before the lookup, since an empty
        // key could match any catalogued name that also normalizes to nothing.
        if (catalog::normalize_object_name(name).empty())
            return std::unexpected(ParallaxError::message("no catalogued object is named " + name));
        auto ids = identifiers_named(*opened, name);
        if (!ids) return open_failure(path, ids.error().text);
        if (ids->empty()) return std::unexpected(ParallaxError::message("no catalogued object is named " + name));
        // A name shared by several objects gives its distance to all of them. When two given names
        // lead to the same identifier, the later entry replaces the earlier: 400 and then 410
        // leaves 410.
        for (const std::string& id : *ids) given.insert_or_assign(id, distance);
    }
    return given;
}

}  // namespace vantu::parallax
