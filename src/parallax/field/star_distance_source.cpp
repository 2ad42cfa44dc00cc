/*
 * Chooses where the star distances of a field come from and brings the local catalogue into the
 * same row lists that the online route returns. A catalogue that is found is used only if it
 * reaches the requested magnitude; otherwise the online setting decides. With fetching off the
 * result is an empty field and a warning, not an error. A catalogue that is found but cannot be
 * opened ends the call rather than giving way to the archives.
 */
#include "parallax/field/star_distance_source.hpp"

#include <filesystem>
#include <variant>

#include "base/float_text.hpp"
#include "base/path_display.hpp"
#include "core/catalog/data_file_locate.hpp"
#include "parallax/field/online_star_distances.hpp"
#include "parallax/field/sky_cones.hpp"

namespace vantu::parallax {
namespace {

// The local field, or none when the file is shallower than `gaia_max_mag`.
std::expected<std::optional<FieldStarDistances>, ParallaxError> read_local_field(
    const std::filesystem::path& path, const SceneOptions& options, const core::Wcs& wcs, std::size_t width,
    std::size_t height, base::ProgressSink* progress) {
    auto catalog = core::catalog::open_star_distance_catalog(path);
    if (!catalog) return std::unexpected(ParallaxError{ParallaxError::Open{path, catalog.error().text}});
    // Equal depth is enough: a file reaching G 15 serves a limit of 15 but not of 16. The empty
    // optional means "try the next source", which the caller must keep apart from an error.
    if (options.gaia_max_mag > catalog->depth()) {
        base::report_note(progress, base::display_path(path) + " holds Gaia stars to G " +
                                        base::format_shortest_plain_f32(catalog->depth()) + ", short of G " +
                                        base::format_shortest_plain_f32(options.gaia_max_mag) + "; fetching online");
        return std::nullopt;
    }
    const SkyCone cone = image_sky_cone(wcs, width, height);
    FieldStarDistances field = field_rows_from_catalog(
        core::catalog::read_star_distance_cone(*catalog, cone.ra, cone.dec, cone.radius), options.gaia_max_mag);
    base::report_note(progress, std::to_string(field.gaia.size()) + " Gaia and " +
                                    std::to_string(field.hipparcos.size()) + " Hipparcos stars from " +
                                    base::display_path(path));
    return field;
}

}  // namespace

FieldStarDistances field_rows_from_catalog(const std::vector<core::catalog::StarDistanceRow>& rows, float max_mag) {
    FieldStarDistances field;
    for (const core::catalog::StarDistanceRow& row : rows) {
        if (row.hipparcos) {
            std::optional<double> parallax;
            // The catalogue gives a distance where the matching expects a parallax, so 50 parsecs
            // becomes 20 mas and is turned back into 50 there.
            if (row.distance_pc) parallax = 1000.0 / *row.distance_pc;
            // With an error of 0.0, a positive parallax always passes the five-times test of the
            // matching. The empty proper motions mean an epoch shift would leave the row where it
            // is.
            field.hipparcos.push_back({0, row.ra, row.dec, parallax, 0.0, row.g, std::nullopt, std::nullopt});
        } else if (row.g <= max_mag) {
            sources::GaiaDistanceStar star{};
            star.ra = row.ra;
            star.dec = row.dec;
            star.g = row.g;
            // No parallax is set, so a row without a distance can only get one from Hipparcos
            // during matching.
            star.r_med_geo = row.distance_pc;
            field.gaia.push_back(star);
        }
    }
    return field;
}

std::expected<FieldStarDistances, ParallaxError> fetch_star_distances(const SceneOptions& options,
                                                                      const core::Wcs& wcs, std::size_t width,
                                                                      std::size_t height, base::ProgressSink* progress,
                                                                      base::CancelPoll& cancel) {
    auto located = core::catalog::locate_data_file(options.star_distances, core::catalog::star_distances_request);
    if (const auto* path = std::get_if<std::filesystem::path>(&located)) {
        auto local = read_local_field(*path, options, wcs, width, height, progress);
        if (!local) return std::unexpected(std::move(local).error());
        // The outer test above covers errors; this one looks at the optional inside, which is
        // empty when the file is too shallow, and control then goes on to the online check.
        if (*local) return std::move(**local);
    } else if (const auto& error = std::get<core::catalog::DataFileLocateError>(located);
               error.kind() != core::catalog::DataFileLocateError::Kind::NotFound) {
        // Only "not found" may pass on to the next source, because the local file is optional;
        // other locate errors are returned to the caller.
        return std::unexpected(ParallaxError::message(error.text()));
    }
    if (!options.online) {
        base::report_warning(progress,
                             "no star distance file deep enough for the field, and fetching online is off: every "
                             "star sits at one distance");
        return FieldStarDistances{};
    }
    return fetch_online_star_distances(options, image_sky_cone(wcs, width, height), wcs, width, height, progress,
                                       cancel);
}

}  // namespace vantu::parallax
