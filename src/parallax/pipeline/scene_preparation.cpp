/*
 * Turns a starless image, a stars image and a plate solution into one prepared scene, checking
 * options, image sizes and plate scale before star detection starts. Detected stars are matched to
 * catalogue distances, which help to fix the background distance; that in turn decides the
 * fallback distance, the stars behind the dust and the depth planes. The starless light passes
 * from stage to stage: galaxies are cut out, planes extracted and dust cells measured before the
 * star scene takes it over. A hard failure ends the run with an error, while a failed object
 * lookup or galaxy selection costs a warning.
 */
#include "parallax/pipeline/scene_preparation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/float_text.hpp"
#include "base/restrict_false_positive.hpp"
#include "parallax/dust/dust_layer.hpp"
#include "parallax/dust/star_count_dust.hpp"
#include "parallax/pipeline/dust_summary.hpp"
#include "parallax/lift/catalogued_objects.hpp"
#include "parallax/lift/galaxy_lifting.hpp"
#include "parallax/field/sky_matching.hpp"
#include "parallax/field/star_distance_source.hpp"
#include "parallax/light/light_conversion.hpp"
#include "parallax/options/option_checks.hpp"
#include "parallax/options/place_check.hpp"
#include "parallax/pipeline/depth_plane_stages.hpp"
#include "parallax/pipeline/eight_bit_images.hpp"
#include "parallax/pipeline/map_shape.hpp"
#include "parallax/plane/plane_stars.hpp"
#include "parallax/scene/star_distances.hpp"
#include "parallax/scene/star_scene.hpp"
#include "parallax/tour/auto_tour_plan.hpp"
#include "stars/peaks/peak_merge.hpp"
#include "stars/peaks/peak_star_detection.hpp"

namespace vantu::parallax {
namespace {

// Divided by the plate scale in arcseconds a pixel, this gives the pixels in one radian, the form
// build_star_scene is handed.
constexpr double arcsec_per_radian = 206264.806;

// Lets the stages send notes and warnings without testing for a null sink each time. The sink is
// borrowed, so it must outlive the reporter.
class Reporter {
public:
    explicit Reporter(base::ProgressSink* sink) : sink_(sink) {}
    void note(const std::string& text) const {
        if (sink_ != nullptr) sink_->report({base::ProgressEvent::Note{text}});
    }
    void warning(const std::string& text) const {
        if (sink_ != nullptr) sink_->report({base::ProgressEvent::Warning{text}});
    }

private:
    base::ProgressSink* sink_;
};

// The bare unexpected converts to whichever expected type the calling function returns, so one
// helper serves functions with different results.
std::unexpected<ParallaxError> refusal(std::string text) {
    return std::unexpected(ParallaxError::message(std::move(text)));
}

std::string size_text(const image_io::RgbFloatImage& image) {
    VANTU_NO_FALSE_RESTRICT_WARNING(return "(" + std::to_string(image.width) + ", " + std::to_string(image.height) + ")";)
}

std::span<const float> samples_of(const image_io::RgbFloatImage& image) {
    // A wrong sample count is a broken contract of the caller, so it throws instead of becoming a
    // refusal. The cast makes the product run in size_t, where 32-bit sides cannot overflow early.
    if (image.samples.size() != 3 * static_cast<std::size_t>(image.width) * image.height)
        throw std::logic_error("a display image without three samples per pixel");
    return image.samples.span();
}

// Turns the display image into light and frees its samples.
LightImage take_light(image_io::RgbFloatImage& image) {
    // The conversion reads the samples through a span, so they may be released only after it
    // returns. Width and height stay set on the emptied image.
    LightImage light = display_to_light(image.samples.span(), image.width, image.height);
    image.samples = {};
    return light;
}

// An image side as the catalog's footprint query takes it.
std::uint32_t footprint_side(std::size_t side) {
    // A side too large for 32 bits is held at the maximum, where a bare cast would wrap it to a
    // small number.
    return static_cast<std::uint32_t>(std::min<std::size_t>(side, std::numeric_limits<std::uint32_t>::max()));
}

std::string whole_parsecs(double distance) { return base::format_fixed(distance, 0); }

// The distance option's point, the film focus, the planned tour's focus, the first stop that
// dollies in, else the centre.
ImagePoint preparation_focus(const ParallaxOptions& options, const std::optional<ImagePoint>& tour_focus,
                             double width, double height) {
    // Pixel centres lie on whole coordinates, so the middle of a 101-pixel side is 50 and that of
    // a 100-pixel side is 49.5.
    const ImagePoint centre{(width - 1.0) / 2.0, (height - 1.0) / 2.0};
    if (options.scene.distance_focus) return *options.scene.distance_focus;
    if (options.film.focus) return *options.film.focus;
    if (tour_focus) return *tour_focus;
    // The first stop with a positive dolly ends the search even when it names no place; the centre
    // then stands in for it, and later stops are not looked at.
    for (const TourStop& stop : options.film.tour)
        if (stop.dolly > 0.0) return stop.place.value_or(centre);
    return centre;
}

std::string lifted_galaxies_note(const std::vector<LiftedGalaxy>& lifted) {
    constexpr std::size_t named = 5;
    std::string names;
    for (std::size_t i = 0; i < lifted.size() && i < named; ++i) names += (i == 0 ? "" : ", ") + lifted[i].name;
    // Seven galaxies give the full count, the first five names and then an ellipsis; five or fewer
    // are listed completely.
    return std::to_string(lifted.size()) + " galaxies lifted onto the far field: " + names +
           (lifted.size() > named ? ", ..." : "");
}

std::expected<std::optional<DustLayer>, ParallaxError> caller_dust_layer(const SceneOptions& options,
                                                                         std::size_t width, std::size_t height) {
    // An empty optional is a success here: it says that no map was given, while a map that cannot
    // be used comes back as an error.
    if (!options.dust_map) return std::nullopt;
    const DustMap& map = *options.dust_map;
    if (auto checked = check_dust_map(map); !checked) return refusal(checked.error());
    if (auto refused = map_shape_refusal("dust map", map.width, map.height, width, height))
        return refusal(std::move(*refused));
    return dust_layer_from_map(map, width, height);
}

// The catalogued object at the focus; a failure is a warning and leaves the stars to decide.
std::optional<BackgroundObject> background_object(const SceneOptions& options, const core::Wcs& wcs,
                                                  std::size_t width, std::size_t height, ImagePoint focus,
                                                  const GivenDistances& given, const Reporter& report) {
    // Either way the preparation goes on: when no object comes back, build_prepared_scene tries
    // the median distance of the stars near the focus.
    auto found = find_background_object(options, wcs, width, height, focus.first, focus.second, given);
    if (found) return std::move(*found);
    report.warning("no object distance: " + parallax_error_text(found.error()));
    return std::nullopt;
}

// Each selected galaxy in turn, cut from `starless`; a failed selection is a warning.
std::vector<LiftedGalaxy> lift_field_galaxies(LightImage& starless, const SceneOptions& options,
                                              const core::Wcs& wcs, ImagePoint focus, const Reporter& report) {
    std::vector<LiftedGalaxy> lifted;
    if (options.keep_galaxies) return lifted;
    auto candidates = galaxies_for_lifting(options, wcs, starless.width, starless.height, focus.first, focus.second);
    if (!candidates) {
        report.warning("no galaxies lifted: " + parallax_error_text(candidates.error()));
        return lifted;
    }
    // The order matters where galaxies overlap, since a later one is cut from light that the
    // earlier cuts have already changed. A candidate that yields no star is passed over without a
    // note.
    for (const GalaxyCandidate& candidate : *candidates)
        if (auto star = lift_galaxies(starless, candidate.ellipse))
            lifted.push_back({candidate.name, candidate.ellipse, std::move(*star)});
    if (!lifted.empty()) report.note(lifted_galaxies_note(lifted));
    return lifted;
}

}  // namespace

std::expected<PreparedScene, ParallaxError> build_prepared_scene(image_io::RgbFloatImage starless,
                                                                 image_io::RgbFloatImage stars, const core::Wcs& wcs,
                                                                 const ParallaxOptions& options,
                                                                 base::ProgressSink* progress,
                                                                 base::CancelPoll& cancel) {
    const Reporter report(progress);
    const SceneOptions& scene_options = options.scene;

    // Options.
    if (auto checked = validate_scene_options(scene_options); !checked) return std::unexpected(checked.error());
    if (auto checked = validate_film_options(options.film); !checked) return std::unexpected(checked.error());

    // Early tour plan: only its focus is kept; filming plans the tour again with the scene.
    std::optional<ImagePoint> tour_focus;
    // A tour spelled out by the caller wins over automatic planning. Planning this early lets a
    // tour that cannot be planned fail before the costly star work, and gives preparation_focus
    // its point further down.
    if (options.film.auto_tour && options.film.tour.empty()) {
        auto plan = plan_auto_tour(wcs, footprint_side(starless.width), footprint_side(starless.height),
                                   scene_options.objects, options.film.width, options.film.height,
                                   *options.film.auto_tour, nullptr);
        if (!plan) return std::unexpected(std::move(plan).error());
        tour_focus = plan->focus;
    }
    // A catalog the caller names must be there, whichever later step would read it first.
    if (scene_options.objects)
        if (auto located = require_object_catalog(scene_options.objects, "objects names no object catalog"); !located)
            return std::unexpected(std::move(located).error());

    // Image checks.
    if (starless.width != stars.width || starless.height != stars.height)
        return refusal("the starless image is " + size_text(starless) + " but the stars image is " + size_text(stars));
    // Both images have the same size from here on, so one width and height serve for the two.
    const std::size_t width = starless.width;
    const std::size_t height = starless.height;
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    if (auto placed = check_places_inside_image(options.film, width, height); !placed)
        return std::unexpected(placed.error());

    // Distances given by name.
    auto given_distances = distances_given_by_name(scene_options);
    // Kept for two later uses: finding the background object and placing the catalogued nebulae.
    if (!given_distances) return std::unexpected(std::move(given_distances).error());

    // Caller dust map.
    auto caller_dust = caller_dust_layer(scene_options, width, height);
    // The layer is built now so that a bad map fails before star detection. It is not read until
    // the dust stage, and then only if the dust option is on.
    if (!caller_dust) return std::unexpected(std::move(caller_dust).error());

    // Caller depth planes.
    auto plane_candidates = caller_plane_candidates(scene_options, width, height, progress);
    // This list stays open: the catalogued nebulae and dark clouds are appended behind the
    // caller's planes before extraction.
    if (!plane_candidates) return std::unexpected(std::move(plane_candidates).error());

    // Plate scale.
    const double scale =
        std::sqrt(std::fabs(wcs.cd[0] * wcs.cd[3] - wcs.cd[1] * wcs.cd[2])) * 3600.0;
    // The scale is the square root of the matrix's absolute determinant, in degrees, times 3600: a
    // diagonal of -0.0005 and 0.0005 gives 1.8 arcseconds a pixel. A singular matrix gives 0 and
    // is refused here, because the scale is a divisor further down; the negated test also catches
    // NaN.
    if (!(std::isfinite(scale) && scale > 0.0))
        return refusal("the plate solution's scale (" + base::format_shortest_plain(scale) +
                       " arcsec a pixel) is unusable");

    // 8-bit warning.
    if (auto warning = eight_bit_warning(looks_8bit(samples_of(starless)), looks_8bit(samples_of(stars))))
        report.warning(*warning);

    PreparationSummary summary;
    std::vector<LiftedGalaxyEntry> prepared_galaxies;

    // Stars.
    const LightImage stars_light = take_light(stars);
    const std::vector<stars::PeakStar> detected = stars::merge_peak_candidates(
        stars::detect_peak_stars(stars_light.pixels, stars_light.width, stars_light.height));
    summary.detected_stars = detected.size();
    report.note(std::to_string(detected.size()) + " stars found in the stars image");
    if (cancel.should_stop()) return std::unexpected(ParallaxError::stopped());

    // Star distances and sky matching.
    auto field = fetch_star_distances(scene_options, wcs, width, height, progress, cancel);
    // Unlike a failed background object lookup, a failure here ends the preparation.
    if (!field) return std::unexpected(std::move(field).error());
    summary.gaia_stars = field->gaia.size();
    summary.hipparcos_stars = field->hipparcos.size();
    // One entry list comes back for the detected stars, and an entry may lack a distance. That is
    // why the matches and the stars with a distance are counted separately.
    SkyMatches sky_matches = match_sky_positions(detected, field->gaia, field->hipparcos, wcs, scale);
    summary.gaia_matches = sky_matches.gaia_matches;
    summary.with_distance = static_cast<std::size_t>(
        std::ranges::count_if(sky_matches.stars, [](const MatchedStar& star) { return star.distance.has_value(); }));
    // The distances are counted before this line because the move leaves the source list without
    // usable contents.
    std::vector<MatchedStar> matched = std::move(sky_matches.stars);
    report.note(std::to_string(summary.gaia_matches) + " matched to Gaia, " + std::to_string(summary.with_distance) +
                " with a distance");
    if (cancel.should_stop()) return std::unexpected(ParallaxError::stopped());

    // Focus.
    const ImagePoint focus = preparation_focus(options, tour_focus, w, h);
    // The earlier place check was given the film options, so a distance focus from the scene
    // options is first tested against the image here.
    if (!point_inside_image(focus, width, height))
        return refusal("the distance focus " + point_text(focus) + " is outside the " + image_size_text(width, height) +
                       " image");
    summary.background_focus = focus;

    // Background distance.
    double background_pc = 0.0;
    // Sources are tried from the surest to the weakest: the caller's number, the catalogued object
    // at the focus, then the stars near it. A given distance skips the object lookup altogether,
    // and with it any warning that lookup could raise.
    if (scene_options.distance_pc) {
        background_pc = *scene_options.distance_pc;
        summary.background_basis = "given";
    } else if (auto object = background_object(scene_options, wcs, width, height, focus, *given_distances, report)) {
        background_pc = object->distance;
        summary.background_basis = "the distance of " + object->label + " (" + object->basis + ")";
    } else if (auto near = background_distance_near_focus(matched, focus.first, focus.second, width, height)) {
        background_pc = *near;
        summary.background_basis = "the median distance of the stars near the focus point (no catalogued object there)";
    } else {
        // No default distance is invented: the planes, the dust and the fallback distance are all
        // worked out from this one value.
        return std::unexpected(ParallaxError{ParallaxError::NoBackgroundDistance{}});
    }
    summary.background_distance_pc = background_pc;
    report.note("background at " + whole_parsecs(background_pc) + " pc, " + summary.background_basis);

    // Unmatched distance.
    const double unmatched_pc = scene_options.unmatched_distance_pc.value_or(unmatched_star_distance(matched, background_pc));
    // The caller's value wins over the one estimated from the matched stars. It is used twice
    // more, to fill the missing distances and again by the star scene.
    summary.unmatched_distance_pc = unmatched_pc;
    report.note("stars without a distance at " + whole_parsecs(unmatched_pc) + " pc");
    // Must run before the next line, which consumes the matches and fills the gaps. After that, a
    // star at the fallback distance could no longer be told from one with a distance of its own.
    const std::vector<StarPosition> behind = stars_behind_background(matched, background_pc);
    const std::vector<MatchedStar> placed_stars = fill_star_distances(std::move(matched), unmatched_pc);

    // Star-count dust map.
    std::optional<DustLayer> star_count_dust;
    // The nebula planes use this map as well, so it is made for them even when the dust option is
    // off. In that case it never becomes the scene's dust layer.
    if (scene_options.dust || scene_options.nebula_planes)
        star_count_dust = map_dust_from_star_counts(behind, width, height, scene_options.dust_opacity);

    // Starless light and galaxies.
    LightImage starless_light = take_light(starless);
    // Lifting comes ahead of plane extraction and of the dust cells, so the galaxies' light is
    // already out when those stages read the image.
    std::vector<LiftedGalaxy> lifted = lift_field_galaxies(starless_light, scene_options, wcs, focus, report);

    // Catalogued nebulae and dust clouds.
    if (scene_options.nebula_planes)
        std::ranges::move(catalogued_plane_candidates(scene_options,
                                                      {wcs, starless_light, focus, background_pc, *given_distances,
                                                       field->gaia, star_count_dust},
                                                      progress),
                          std::back_inserter(*plane_candidates));

    // Depth-plane extraction.
    std::vector<DepthPlane> planes =
        extract_depth_planes(starless_light, std::move(*plane_candidates), background_pc, summary, progress);
    // The candidate list has been moved away by now; only the extracted planes carry on from it.
    if (cancel.should_stop()) return std::unexpected(ParallaxError::stopped());

    // The dust cells' light, before the star scene takes over the starless light.
    std::optional<FineDustCells> dust_cells;
    // Both conditions count: a star-count map made just for the nebula planes must not lead to
    // dust cells.
    if (scene_options.dust && star_count_dust) dust_cells = fine_dust_cells(starless_light, *star_count_dust);

    // Star scene.
    StarSceneSettings settings;
    // An absent maximum is handed on as it is, leaving the number of flying stars to the star
    // scene.
    settings.max_stars = scene_options.max_stars;
    settings.drop_small_stars = scene_options.small_stars == SmallStars::drop;
    // This call takes the starless light for good, so nothing below may read it. At 1.8 arcseconds
    // a pixel the scale argument is 206264.806 / 1.8, about 114592 pixels a radian.
    auto scene = build_star_scene(std::move(starless_light), stars_light, placed_stars, background_pc, unmatched_pc,
                                  arcsec_per_radian / scale, settings);
    if (!scene) return refusal(std::move(scene).error());
    *scene = merge_stars_into_planes(std::move(*scene), std::move(planes));
    // Counted after the merge into planes but before the galaxies join the list: 900 stars and 3
    // galaxies are reported as 900 flying stars, though the scene then holds 903 entries.
    const std::size_t flying = scene->stars->size();
    if (!lifted.empty()) {
        // A copy is extended and then swapped in whole, so the list the scene shares is not
        // changed in place.
        auto with_galaxies = std::make_shared<std::vector<SceneStar>>(*scene->stars);
        for (LiftedGalaxy& galaxy : lifted) {
            summary.galaxies_lifted.push_back(galaxy.name);
            prepared_galaxies.push_back({galaxy.name, galaxy.ellipse, galaxy.star.x, galaxy.star.y,
                                         galaxy.star.distance_pc});
            // The star is moved out last, since the entry above still reads its position and
            // distance.
            with_galaxies->push_back(std::move(galaxy.star));
        }
        scene->stars = std::move(with_galaxies);
    }

    // Dust layer.
    std::shared_ptr<const DustLayer> refined_dust;
    if (scene_options.dust) {
        // Dust cells exist only when the star-count map does, so dereferencing that map is valid
        // here. The layer is refined even if the caller gave a map, because the result also goes
        // into the prepared scene on its own.
        if (dust_cells)
            refined_dust = build_dust_layer(*dust_cells, behind, dimming_planes_before(*scene->planes, background_pc),
                                            *star_count_dust);
        // The outer value was checked at the start; this tests the optional inside it. A caller's
        // map takes precedence over the refined layer as the scene's dust.
        if (*caller_dust) {
            scene->dust = std::make_shared<const DustLayer>(std::move(**caller_dust));
        } else if (refined_dust) {
            // The scene and the prepared scene's own dust field share this one layer.
            scene->dust = refined_dust;
            report.note("dust mapped from " + std::to_string(behind.size()) +
                        " stars behind it and the nebula's dark places");
        } else {
            // Reached when there is neither a caller's map nor a refined layer; the scene then
            // keeps no new dust and the preparation still succeeds.
            report.note("too few stars to map the dust; nothing dims behind it");
        }
    }

    // Stars behind opaque planes.
    if (const std::size_t hidden = count_stars_behind_opaque_planes(*scene->stars, *scene->planes))
        report.note(std::to_string(hidden) + " star" + (hidden == 1 ? "" : "s") +
                    " seen where a dark cloud's plane is opaque fl" + (hidden == 1 ? "ies" : "y") + " in front of it");

    // Flying stars.
    summary.flying_stars = flying;
    if (scene_options.max_stars)
        report.note("the " + std::to_string(*scene_options.max_stars) + " brightest stars fly; the rest " +
                    (settings.drop_small_stars ? "are dropped" : "stay on the star field"));

    // Dust note.
    summarize_dust(*scene, summary, progress);
    // The last chance to stop: what follows only assembles the result.
    if (cancel.should_stop()) return std::unexpected(ParallaxError::stopped());

    // The scene and summary are moved from below, so any stage that still reads or fills them, as
    // the dust note does, has to come before this point.
    PreparedScene prepared;
    prepared.lifted_galaxies = std::move(prepared_galaxies);
    // This may differ from the scene's dust: with a caller's map the scene holds that map, and
    // this field still holds the refined layer. It is null when none was built.
    prepared.dust = std::move(refined_dust);
    prepared.summary = std::move(summary);
    prepared.wcs = wcs;
    prepared.objects = scene_options.objects;
    prepared.scene = std::move(*scene);
    prepared.width = width;
    prepared.height = height;
    return prepared;
}

}  // namespace vantu::parallax
