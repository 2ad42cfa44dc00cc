/*
 * Takes a prepared scene and film options to a finished film plan. The options are checked, an
 * automatic tour is replaced by its planned stops, and the settled options give the timeline and
 * the asked camera path. The fit then eases that path, and the overlay is planned on the fitted
 * path, not the asked one. One sticky cancel serves both the fit and the overlay, and a stop at
 * either ends in the stopped error.
 */
#include "parallax/film/film_scene.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/float_text.hpp"
#include "parallax/camera_fit/sticky_cancel.hpp"
#include "parallax/film/camera_fitting.hpp"
#include "parallax/film/film_camera_path.hpp"
#include "parallax/film/film_overlay.hpp"
#include "parallax/options/option_checks.hpp"
#include "parallax/options/place_check.hpp"
#include "parallax/tour/auto_tour_plan.hpp"
#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {
namespace {

// The options with the planned stops as their tour; a tour given with stops always wins.
std::expected<FilmOptions, ParallaxError> settle_tour(const PreparedScene& scene, const FilmOptions& options,
                                                      base::ProgressSink* progress) {
    if (!options.auto_tour || !options.tour.empty()) return options;
    auto plan = plan_auto_tour(scene.wcs, static_cast<std::uint32_t>(scene.width),
                               static_cast<std::uint32_t>(scene.height), scene.objects, options.width,
                               options.height, *options.auto_tour, &scene.scene);
    if (!plan) return std::unexpected(std::move(plan).error());
    FilmOptions planned = options;
    // Dropping the request leaves options that carry their own tour, so settling them a second
    // time would return them unchanged.
    planned.auto_tour.reset();
    planned.tour.clear();
    std::size_t named = 0;
    std::string names;
    for (PlannedStop& stop : plan->stops) {
        // Unnamed stops join the tour but not the note: A, an unnamed stop and B give "A → B" and
        // a count of 2.
        if (stop.name) names += (named++ == 0 ? "" : " → ") + *stop.name;
        planned.tour.push_back(std::move(stop.stop));
    }
    base::report_note(progress, "an automatic tour of " + std::to_string(named) + " targets over " +
                                    base::format_fixed(film_duration_seconds(planned), 0) + " s: " + names);
    // The check in film_scene saw the options before these stops existed, so the planned options
    // are checked again.
    if (auto checked = validate_film_options(planned); !checked) return std::unexpected(checked.error());
    return planned;
}

}  // namespace

std::expected<FilmPlan, ParallaxError> film_scene(std::shared_ptr<const PreparedScene> scene,
                                                  const FilmOptions& asked_options, base::ProgressSink* progress,
                                                  base::CancelPoll& cancel) {
    if (auto checked = validate_film_options(asked_options); !checked) return std::unexpected(checked.error());
    auto settled = settle_tour(*scene, asked_options, progress);
    if (!settled) return std::unexpected(std::move(settled).error());
    const FilmOptions& options = *settled;
    if (auto placed = check_places_inside_image(options, scene->width, scene->height); !placed)
        return std::unexpected(placed.error());

    const std::vector<TourStop> timeline = build_tour_timeline(options);
    const CameraPath asked = film_camera_path(options, timeline, *scene);
    if (!timeline.empty())
        base::report_note(progress, "a tour of " + std::to_string(timeline.size()) + " stops over " +
                                        base::format_fixed(film_duration_seconds(options), 1) + " s");

    StickyCancel sticky(cancel);
    CameraFit fit = fit_camera(asked, options.truck, scene->scene, sticky);
    // fit_camera has no error to return: after a stop its path and report mean nothing, so this
    // test comes before either is used.
    if (sticky.stopped()) return std::unexpected(ParallaxError::stopped());
    report_fit_notes(fit.report, progress);
    if (sticky.should_stop()) return std::unexpected(ParallaxError::stopped());

    // A copy, because the scene is const and shared; this film's fit and label count are added to
    // the copy alone.
    PreparationSummary summary = scene->summary;
    summary.fit = std::move(fit.report);
    auto labels = plan_film_overlay(*scene, options, timeline, fit.path, summary, progress, sticky);
    if (!labels) return std::unexpected(std::move(labels).error());
    if (sticky.should_stop()) return std::unexpected(ParallaxError::stopped());
    // `options` refers into the local `settled`, so the plan takes its own copy.
    return FilmPlan{options, std::move(*labels), std::move(fit.path), std::move(summary), std::move(scene)};
}

}  // namespace vantu::parallax
