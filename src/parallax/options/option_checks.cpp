/*
 * Tests scene and film options against their ranges and returns a text for the first one that
 * fails. The small range predicates reject NaN, and the validators build on them and on the shared
 * grid, stop and frame checks. Checks that return a plain string are wrapped into a ParallaxError
 * by the validator that calls them. Film validation tests the tour's stops before it asks for the
 * duration, because the duration is summed from a timeline built from the film.
 */
#include "parallax/options/option_checks.hpp"

#include <cmath>

#include "base/checked.hpp"
#include "base/float_text.hpp"
#include "base/white_space.hpp"
#include "parallax/options/frame_size.hpp"
#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {
namespace {

// NaN fails the comparison by itself; isfinite is there to turn away infinity.
bool is_positive(double value) { return value > 0.0 && std::isfinite(value); }
bool at_least_zero(double value) { return value >= 0.0 && std::isfinite(value); }
bool in_closed_unit(double value) { return value >= 0.0 && value <= 1.0; }
// Excludes 1 itself, unlike the closed range above, so 0.999 passes and 1.0 does not.
bool in_half_open_unit(double value) { return value >= 0.0 && value < 1.0; }

// The result converts to any std::expected whose error is a ParallaxError, so validators can
// return it directly.
std::unexpected<ParallaxError> refusal(std::string text) {
    return std::unexpected(ParallaxError::message(std::move(text)));
}

std::string multiplication_text(std::size_t width, std::size_t height) {
    return std::to_string(width) + "\u00d7" + std::to_string(height);
}

// The grid check shared by dust maps and plane masks; `what` names the grid in its texts.
std::expected<void, std::string> check_opacity_grid(std::span<const float> values, std::size_t width,
                                                    std::size_t height, std::string_view what,
                                                    std::string_view range_text) {
    if (width == 0 || height == 0) return std::unexpected("the " + std::string(what) + " is empty");
    // The product is checked because a width and height that wrapped around could otherwise match
    // the size of a much shorter list.
    const auto expected_count = base::checked_mul(width, height);
    if (!expected_count || *expected_count != values.size())
        return std::unexpected("the " + std::string(what) + " has " + std::to_string(values.size()) + " values for " +
                               multiplication_text(width, height) + " pixels");
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    for (float value : values)
        if (!(value >= 0.0f && value <= 1.0f)) return std::unexpected(std::string(range_text));
    return {};
}

std::expected<void, ParallaxError> check_stop(const TourStop& stop) {
    // A whole-image stop has no point to check; automatic tours begin and end with one.
    if (stop.place && (!std::isfinite(stop.place->first) || !std::isfinite(stop.place->second)))
        return refusal("a stop's focus must be a point");
    if (!in_half_open_unit(stop.dolly) || !in_closed_unit(stop.pan) || !in_half_open_unit(stop.push))
        return refusal("a stop's dolly and push must be from 0 to below 1, and its pan 0 to 1");
    if (!is_positive(stop.zoom) || !std::isfinite(stop.rotate_deg) || !std::isfinite(stop.spin_deg))
        return refusal("a stop's zoom must be positive, and its turn and spin numbers");
    if (!at_least_zero(stop.travel) || !at_least_zero(stop.hold))
        return refusal("a stop's travel and hold must be at least 0 seconds");
    // An unset depth is accepted; zero, negative and infinite depths are not.
    if (stop.depth && !is_positive(*stop.depth)) return refusal("a stop's depth must be a positive number of parsecs");
    return {};
}

// The length comes from seconds, or from the tour when there is one; the text names what sets it.
std::expected<void, ParallaxError> check_video_length(const FilmOptions& film, double duration) {
    // Both limits matter: a full day at 30 fps is 2,592,000 frames and passes, while at 60 fps it
    // is 5,184,000 and is refused by the frame limit.
    constexpr double longest_seconds = 86400.0;
    constexpr double most_frames = 5'000'000.0;
    const std::string length = film.tour.empty() ? "seconds" : "the tour";
    // Finite stop times can still add up to infinity, and that sum is refused here as well.
    if (duration > longest_seconds)
        return refusal(length + " must make the video at most a day (86400 seconds) long; " +
                       (film.tour.empty() ? "got " : "it takes ") + base::format_shortest(duration));
    // Multiplied as doubles, so a large fps cannot wrap an integer and slip under the limit.
    const double frames = duration * static_cast<double>(film.fps);
    if (frames > most_frames)
        return refusal(length + " and fps must make at most five million frames; they make " +
                       base::format_shortest_plain(frames));
    return {};
}

}  // namespace

std::expected<void, std::string> check_dust_map(const DustMap& map) {
    return check_opacity_grid(map.values, map.width, map.height, "dust map",
                              "the dust map's opacity must lie between 0 and 1");
}

std::expected<void, std::string> check_plane_mask(const DepthPlaneSpec& spec) {
    return check_opacity_grid(spec.mask, spec.mask_width, spec.mask_height, "plane mask",
                              "the plane mask's values must lie between 0 and 1");
}

std::expected<void, ParallaxError> validate_scene_options(const SceneOptions& options) {
    if (!at_least_zero(options.dust_opacity)) return refusal("dust_opacity must be at least 0");
    if (options.dust_map) {
        // Tested before the map's contents, so a map given with the dust off gets this message
        // even when its values are also wrong.
        if (!options.dust) return refusal("a dust map needs the dust on");
        if (auto checked = check_dust_map(*options.dust_map); !checked) return refusal(std::move(checked).error());
    }
    if (options.distance_pc && !is_positive(*options.distance_pc))
        return refusal("distance_pc must be a positive number of parsecs");
    if (options.unmatched_distance_pc && !is_positive(*options.unmatched_distance_pc))
        return refusal("unmatched_distance_pc must be a positive number of parsecs");
    // Magnitudes may be zero or negative, so only NaN and infinity are refused.
    if (!std::isfinite(options.gaia_max_mag)) return refusal("gaia_max_mag, the faintest Gaia magnitude, must be a number");
    if (options.distance_focus &&
        (!std::isfinite(options.distance_focus->first) || !std::isfinite(options.distance_focus->second)))
        return refusal("distance_focus must be a point");
    for (const DepthPlaneSpec& plane : options.depth_planes) {
        if (!is_positive(plane.distance_pc))
            return refusal(
                "the depth plane " + plane.name + "'s distance must be a positive number of parsecs");
        // The plane's name is put in front because the grid check's own text does not say which of
        // several planes failed.
        if (auto checked = check_plane_mask(plane); !checked) return refusal(plane.name + ": " + checked.error());
    }
    // A name made only of white space counts as missing, since it is empty once trimmed.
    for (const auto& [name, distance] : options.named_distances)
        if (base::trim_white_space(name).empty() || !is_positive(distance))
            return refusal("a distance given for an object needs the object's name and a positive number of parsecs");
    return {};
}

std::expected<void, std::string> check_frame_size(std::uint64_t width, std::uint64_t height) {
    if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0)
        return std::unexpected(std::string("the frame's sides must be even and at least 16"));
    if (width > largest_frame_side || height > largest_frame_side)
        return std::unexpected(std::string("the frame's sides must be at most 16384"));
    return {};
}

std::expected<void, std::string> check_auto_tour(const AutoTour& auto_tour) {
    // An unset target count passes; only an explicit zero is refused.
    if ((auto_tour.targets && *auto_tour.targets == 0) || !at_least_zero(auto_tour.hold) ||
        !at_least_zero(auto_tour.motion))
        return std::unexpected(std::string("an automatic tour needs a target, and a hold and motion of at least 0"));
    return {};
}

std::expected<void, ParallaxError> validate_film_options(const FilmOptions& film) {
    if (!in_half_open_unit(film.dolly)) return refusal("dolly must be at least 0 and below 1");
    if (!in_closed_unit(film.pan)) return refusal("pan must be from 0 to 1");
    if (!in_closed_unit(film.overlay_density)) return refusal("overlay_density must be from 0 to 1");
    if (!std::isfinite(film.rotate_deg.first) || !std::isfinite(film.rotate_deg.second))
        return refusal("rotate_deg must be numbers of degrees");
    // The zooms have a floor of 1, whereas a tour stop's zoom need only be positive.
    if (!(std::isfinite(film.zoom) && film.zoom >= 1.0 && std::isfinite(film.zoom_end) && film.zoom_end >= 1.0))
        return refusal("zoom and zoom_end must be at least 1");
    if (!std::isfinite(film.truck) || !std::isfinite(film.truck_angle_deg)) return refusal("truck and truck_angle_deg must be numbers");
    if (!(std::isfinite(film.growth_limit) && film.growth_limit >= 1.0))
        return refusal("growth_limit must be at least 1");
    if (!is_positive(film.fade_from)) return refusal("fade_from, the growth where stars start fading, must be positive");
    // Applies even when a tour sets the length, so film.seconds must be positive in every case.
    if (!is_positive(film.seconds) || film.fps == 0) return refusal("seconds and fps must be positive");
    if (auto checked = check_frame_size(film.width, film.height); !checked) return refusal(std::move(checked).error());
    if (film.focus && (!std::isfinite(film.focus->first) || !std::isfinite(film.focus->second)))
        return refusal("focus must be a point");
    for (const Label& label : film.labels)
        if (!std::isfinite(label.x) || !std::isfinite(label.y) || !std::isfinite(label.radius))
            return refusal("a label's place and radius must be numbers");
    // An empty list means no tour and is fine; a single stop is refused.
    if (film.tour.size() == 1) return refusal("a tour needs at least two stops");
    // Must come before the duration below, so that the timeline is built only from stops with
    // finite, non-negative times.
    for (const TourStop& stop : film.tour)
        if (auto checked = check_stop(stop); !checked) return checked;
    if (film.auto_tour)
        if (auto checked = check_auto_tour(*film.auto_tour); !checked) return refusal(std::move(checked).error());
    if (!at_least_zero(film.tour_glide)) return refusal("tour_glide must be at least 0");
    // Either an automatic tour or a list of stops is enough to allow titles and looping.
    if (!film.auto_tour && film.tour.empty() && (film.tour_titles || film.tour_loop))
        return refusal("tour titles and a looping tour need a tour");
    // With auto_tour set but no stops listed, this is still film.seconds.
    const double duration = film_duration_seconds(film);
    // Each stop may have zero travel and zero hold, so a tour can pass every check above and still
    // last no time.
    if (!film.tour.empty() && !(duration > 0.0)) return refusal("a tour must take some time");
    return check_video_length(film, duration);
}

double film_duration_seconds(const FilmOptions& film) {
    if (film.tour.empty()) return film.seconds;
    // The sum runs over the built timeline, not film.tour, because the stops that are filmed can
    // differ from those listed.
    const std::vector<TourStop> timeline = build_tour_timeline(film);
    // Returned only if the timeline is empty; it is not above zero, so validation then refuses the
    // tour.
    double total = -0.0;
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        // The first stop's travel is left out. For two stops with travel 5 and holds 1 and 2, the
        // total is 1 + 5 + 2 = 8 seconds.
        if (i == 0)
            total = timeline[0].hold;
        else
            total = total + timeline[i].travel + timeline[i].hold;
    }
    return total;
}

// Walks the text once without copying, skipping white space and comparing each piece whole, so
// "tour" is not found in "tours". An empty word is never found, because each piece has at least
// one byte.
bool contains_whitespace_word(std::string_view text, std::string_view word) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The length is in bytes and is zero when no white space starts here; a white space
        // character may take several bytes in UTF-8.
        if (const std::size_t space = base::white_space_length_at(text, at)) {
            at += space;
            continue;
        }
        const std::size_t begin = at;
        while (at < text.size() && base::white_space_length_at(text, at) == 0) ++at;
        if (text.substr(begin, at - begin) == word) return true;
    }
    return false;
}

}  // namespace vantu::parallax
