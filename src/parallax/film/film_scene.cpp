#include "parallax/film/film_scene.hpp"

#include <stdexcept>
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
#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {

std::expected<FilmPlan, ParallaxError> film_scene(std::shared_ptr<const PreparedScene> scene,
                                                  const FilmOptions& options, base::ProgressSink* progress,
                                                  base::CancelPoll& cancel) {
    if (auto checked = validate_film_options(options); !checked) return std::unexpected(checked.error());
    if (options.auto_tour && options.tour.empty())
        throw std::logic_error("automatic tours cannot be filmed yet: the tour planner is not part of this build");
    if (auto placed = check_places_inside_image(options, scene->width, scene->height); !placed)
        return std::unexpected(placed.error());

    const std::vector<TourStop> timeline = build_tour_timeline(options);
    const CameraPath asked = film_camera_path(options, timeline, *scene);
    if (!timeline.empty())
        base::report_note(progress, "a tour of " + std::to_string(timeline.size()) + " stops over " +
                                        base::format_fixed(film_duration_seconds(options), 1) + " s");

    StickyCancel sticky(cancel);
    CameraFit fit = fit_camera(asked, options.truck, scene->scene, sticky);
    if (sticky.stopped()) return std::unexpected(ParallaxError::stopped());
    report_fit_notes(fit.report, progress);
    if (sticky.should_stop()) return std::unexpected(ParallaxError::stopped());

    PreparationSummary summary = scene->summary;
    summary.fit = std::move(fit.report);
    auto labels = plan_film_overlay(*scene, options, timeline, fit.path, summary, progress, sticky);
    if (!labels) return std::unexpected(std::move(labels).error());
    if (sticky.should_stop()) return std::unexpected(ParallaxError::stopped());
    return FilmPlan{options, std::move(*labels), std::move(fit.path), std::move(summary), std::move(scene)};
}

}  // namespace vantu::parallax
