#pragma once

// The catalogued objects scene preparation looks at: the object at the focus that places the
// background, with where its distance came from; the galaxies to lift; and the objects that
// distances given by name refer to.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/object_catalog.hpp"
#include "core/catalog/object_distances.hpp"
#include "core/wcs/wcs.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// Catalogued object identifier → parsecs.
using GivenDistances = std::map<std::string, double, std::less<>>;

struct BackgroundObject {
    std::string label;
    double distance = 0.0;  // parsecs
    std::string basis;
};

struct GalaxyCandidate {
    std::string name;
    PixelEllipse ellipse;
};

inline constexpr std::size_t most_galaxy_candidates = 200;

// None when no catalog is found (unless the `objects` option names it), no distance file is
// found or no object qualifies.
std::expected<std::optional<BackgroundObject>, ParallaxError> find_background_object(
    const SceneOptions& options, const core::Wcs& wcs, std::size_t width, std::size_t height, double focus_x,
    double focus_y, const GivenDistances& given);

// The identifier, with the object's name in parentheses when it has one: "M 42 (Orion Nebula)".
std::string catalogued_object_label(const core::catalog::CatalogObject& object);

// The object catalog found from the `objects` option; a failure is a missing file, its text
// `context` ("planning a tour needs the object catalog"), ": " and where the catalog was sought.
std::expected<std::filesystem::path, ParallaxError> require_object_catalog(
    const std::optional<std::filesystem::path>& objects, std::string_view context);

// The object catalog at `path`; a failure is the open error with the reader's text.
std::expected<core::catalog::ObjectCatalog, ParallaxError> open_object_catalog_at(const std::filesystem::path& path);

// The distance given for the object's identifier, else for its first alternate identifier
// that has one.
std::optional<double> given_object_distance(const core::catalog::CatalogObject& object, const GivenDistances& given);

BackgroundObject resolve_object_distance(std::string label, const core::catalog::ObjectDistance& record,
                                         const GivenDistances& given);

// Galaxies of at least 4 pixels semi-major axis, largest first, at most 200.
std::expected<std::vector<GalaxyCandidate>, ParallaxError> galaxies_for_lifting(const SceneOptions& options,
                                                                                const core::Wcs& wcs,
                                                                                std::size_t width, std::size_t height,
                                                                                double focus_x, double focus_y);

// The distances given by name, keyed by the identifiers of every object each name matches.
std::expected<GivenDistances, ParallaxError> distances_given_by_name(const SceneOptions& options);

}  // namespace vantu::parallax
