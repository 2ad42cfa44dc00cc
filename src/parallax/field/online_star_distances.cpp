/*
 * Collects the Gaia and Hipparcos rows of an image, from cache files where they can be read and
 * from the online archives for the rest. On the Gaia side one file for the whole field is tried
 * first, then a file per grid cone, and only the cones still lacking are asked for; the merged
 * answer becomes the field file for a later call. Gaia rows are required, so their failure ends
 * the call, while a Hipparcos failure other than a cancellation leaves that list empty. Hipparcos
 * positions are moved to the Gaia epoch after loading, so their cache file keeps the positions as
 * received.
 */
#include "parallax/field/online_star_distances.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/angle_units.hpp"
#include "base/float_text.hpp"
#include "base/path_display.hpp"
#include "parallax/field/field_cache.hpp"
#include "parallax/field/sky_cones.hpp"
#include "platform/threads/thread_pool.hpp"
#include "platform/threads/thread_scope.hpp"
#include "sources/gaia_distance_cone.hpp"
#include "sources/hipparcos_cone.hpp"
#include "sources/merge_csv_answers.hpp"
#include "sources/sources_client.hpp"

namespace vantu::parallax {
namespace {

constexpr double hipparcos_to_gaia_years = 24.75;  // J1991.25 to J2016.0
// 3600 arcseconds in a degree times 1000 milliarcseconds in an arcsecond.
constexpr double mas_per_degree = 3600000.0;

ParallaxError gaia_failure(const sources::SourcesError& error) {
    return {ParallaxError::GaiaQuery{error.display()}};
}

void create_cache_dir(const std::filesystem::path& dir) {
    // The overload with an error code reports a filesystem failure without throwing, so a
    // directory that cannot be made does not end the fetch here.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
}

// The cached texts of the cones that have a trusted file, in grid order, and the cones to ask.
struct ConeCacheState {
    std::vector<std::string> cached;
    std::vector<SkyCone> missing;
};

// Files are read in parallel but sorted into the two lists by one serial loop over the index, so
// both lists keep grid order whichever read finishes first.
ConeCacheState read_cached_cones(std::span<const SkyCone> grid, const std::filesystem::path& dir, float max_mag) {
    const std::vector<std::optional<std::string>> texts =
        platform::parallel_map<std::optional<std::string>>(grid.size(), 1, [&](std::size_t i) {
            auto text = read_cache_text(dir / gaia_cone_file_name(grid[i], max_mag));
            // A file that holds something other than a Gaia answer counts as absent, which sends
            // its cone to the archive again.
            if (text && !sources::is_gaia_distance_answer(*text)) text.reset();
            return text;
        });
    ConeCacheState state;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (texts[i])
            state.cached.push_back(std::move(*texts[i]));
        else
            state.missing.push_back(grid[i]);
    }
    return state;
}

std::expected<std::vector<sources::GaiaDistanceStar>, ParallaxError> gaia_rows(
    const SceneOptions& options, const SkyCone& cone, const core::Wcs& wcs, std::size_t width, std::size_t height,
    const std::filesystem::path& dir, base::ProgressSink* progress, base::CancelPoll& cancel) {
    const float max_mag = options.gaia_max_mag;
    const std::filesystem::path field_file = dir / gaia_field_file_name(cone, max_mag);
    // A field file that is absent or does not parse is no error: control falls through to the grid
    // below, and a new field file is written from the merged answer.
    if (auto text = read_cache_text(field_file)) {
        if (auto rows = sources::parse_gaia_distance_csv(*text)) {
            base::report_note(progress, std::to_string(rows->size()) + " Gaia stars from " + base::display_path(field_file));
            return std::move(*rows);
        }
    }
    const std::vector<SkyCone> grid = field_cone_grid(wcs, width, height);
    base::report_note(progress, "fetching Gaia DR3 distances within " + base::format_fixed(cone.radius, 2) +
                                    " deg of (" + base::format_fixed(cone.ra, 4) + ", " +
                                    base::format_fixed(cone.dec, 4, true) + ") in " + std::to_string(grid.size()) +
                                    " cone(s)");
    auto client = sources::build_sources_http_client();
    if (!client) return std::unexpected(gaia_failure(client.error()));
    create_cache_dir(dir);
    ConeCacheState state = read_cached_cones(grid, dir, max_mag);
    // The query borrows `client` by reference, so it must not be kept beyond this function.
    const GaiaConeQuery query = [&](const sources::GaiaCone& grid_cone, base::CancelPoll& stop) {
        return sources::query_gaia_distance_cone(*client, grid_cone, stop);
    };
    auto fetched = fetch_gaia_fields(state.missing, query, max_mag, dir, progress, cancel);
    if (!fetched) return std::unexpected(std::move(fetched).error());

    // These are views into the strings of `state` and `fetched`, which must stay alive and
    // unchanged until the merge has run. Cached answers go first, so the order is not always that
    // of the grid: with cones 0 and 2 cached and 1 fetched, the merge receives 0, 2, 1.
    std::vector<std::string_view> answers(state.cached.begin(), state.cached.end());
    answers.insert(answers.end(), fetched->begin(), fetched->end());
    const std::string merged = sources::merge_csv_answers(answers);
    // A text the rows cannot be read from is not cached; the field file is written on its own
    // thread while the rows are read from the same text.
    if (!sources::is_gaia_distance_answer(merged))
        return std::unexpected(gaia_failure(sources::SourcesError{sources::SourcesError::MalformedAnswer{}}));
    platform::ThreadScope writer;
    // The lambda captures `dir`, `field_file` and `merged` by reference. All three are const and
    // outlive the scope, so the writer and the parser below can read the text at the same time
    // without a lock.
    writer.spawn([&] {
        create_cache_dir(dir);
        write_cache_text(field_file, merged);
    });
    auto rows = sources::parse_gaia_distance_csv(merged);
    writer.close();
    if (!rows) return std::unexpected(gaia_failure(rows.error()));
    base::report_note(progress, std::to_string(rows->size()) + " Gaia stars");
    return std::move(*rows);
}

// The Hipparcos rows as received, cached or asked for.
std::expected<std::vector<sources::HipparcosStar>, sources::SourcesError> hipparcos_rows(const SkyCone& cone,
                                                                               const std::filesystem::path& dir,
                                                                               base::CancelPoll& cancel) {
    const std::filesystem::path file = dir / hipparcos_file_name(cone);
    if (auto text = read_cache_text(file))
        if (auto rows = sources::parse_hipparcos_csv(*text)) return std::move(*rows);
    auto client = sources::build_sources_http_client();
    if (!client) return std::unexpected(std::move(client).error());
    auto answer = sources::query_vizier_hipparcos(*client, cone.ra, cone.dec, cone.radius, cancel);
    if (!answer) return std::unexpected(std::move(answer).error());
    // Parsing comes before the write, so an answer that cannot be read is returned as an error and
    // never reaches the cache.
    auto rows = sources::parse_hipparcos_csv(*answer);
    if (!rows) return std::unexpected(std::move(rows).error());
    create_cache_dir(dir);
    // The text is stored as received. Storing moved positions instead would apply the epoch shift
    // a second time when the file is next loaded.
    write_cache_text(file, *answer);
    return std::move(*rows);
}

}  // namespace

// Works in place and leaves no mark on the rows, so it must run once per loaded list: a second
// call would add another 24.75 years of motion.
void move_hipparcos_to_gaia_epoch(std::span<sources::HipparcosStar> rows) {
    for (sources::HipparcosStar& row : rows) {
        if (!row.pmra || !row.pmdec) continue;
        // The right ascension motion is taken as an angle on the sky, so it is divided by cos(dec)
        // to become a change of coordinate. At declination 60, 1000 mas a year gives 0.006875
        // degrees over the interval, and 0.01375 degrees of right ascension. The floor keeps the
        // division finite at the poles.
        const double cos_dec = std::max(std::cos(base::radians(row.dec)), 1e-6);
        double ra = std::fmod(row.ra + *row.pmra * hipparcos_to_gaia_years / mas_per_degree / cos_dec, 360.0);
        // std::fmod keeps the sign of its first argument, so a star that crosses zero westward
        // comes out negative: -0.002 becomes 359.998.
        if (ra < 0.0) ra += 360.0;
        row.ra = ra;
        row.dec = std::clamp(row.dec + *row.pmdec * hipparcos_to_gaia_years / mas_per_degree, -90.0, 90.0);
    }
}

std::expected<FieldStarDistances, ParallaxError> fetch_online_star_distances(const SceneOptions& options,
                                                                             const SkyCone& cone, const core::Wcs& wcs,
                                                                             std::size_t width, std::size_t height,
                                                                             base::ProgressSink* progress,
                                                                             base::CancelPoll& cancel) {
    const std::filesystem::path dir = options.gaia_cache.value_or(default_gaia_cache_dir());
    auto gaia = gaia_rows(options, cone, wcs, width, height, dir, progress, cancel);
    if (!gaia) return std::unexpected(std::move(gaia).error());
    FieldStarDistances field{std::move(*gaia), {}};
    auto hipparcos = hipparcos_rows(cone, dir, cancel);
    if (hipparcos) {
        field.hipparcos = std::move(*hipparcos);
        move_hipparcos_to_gaia_epoch(field.hipparcos);
    } else if (hipparcos.error().is_cancelled()) {
        // A cancellation has to be told apart from other failures here; treated as a warning, it
        // would return a field that looks complete after the caller asked to stop.
        return std::unexpected(ParallaxError::stopped());
    } else {
        base::report_warning(progress, "no Hipparcos distances for the brightest stars: " + hipparcos.error().display());
    }
    return field;
}

}  // namespace vantu::parallax
