/*
 * Adjusts a requested camera path so that its frames stay inside the image, and reports what had
 * to give way. A path with fewer than two stops is a single move whose zoom, lead, pan and truck
 * are settled one after another; a longer one is a tour, where a common pan factor is combined
 * with extra zoom. The searches share one scene and one set of edge checks. Neither route is
 * certain to succeed, so the finished path is tested once more and the result goes into the
 * report.
 */
#include "parallax/film/camera_fitting.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/float_text.hpp"
#include "parallax/camera_fit/candidate_paths.hpp"
#include "parallax/camera_fit/fit_passes.hpp"
#include "parallax/camera_fit/light_edge_flags.hpp"

namespace vantu::parallax {
namespace {

// Bundles what each search needs. It holds references only, so it must not outlive the scene, the
// checks or the cancel poll given to it.
struct Fitting {
    const Scene& scene;
    const std::vector<EdgeCheck>& checks;
    base::CancelPoll& cancel;

    bool passes(const CameraPath& path) const { return path_passes(path, scene, checks, cancel); }
    double scale_up(CandidateMaker candidate, double start) const {
        return fit_scale_up(candidate, start, scene, checks, cancel);
    }
    double fraction(CandidateMaker candidate) const { return fit_fraction(candidate, scene, checks, cancel); }
    std::optional<CameraPath> zoom_stops(const CameraPath& path) const {
        return tour_zoom_fit(path, scene, checks, cancel);
    }
};

struct SingleMove {
    CameraPath path;
    double truck_factor = 1.0;
};

// Zoom, then lead, then pan, then truck, each search starting from the one before.
SingleMove fit_single_move(const CameraPath& asked, const Fitting& fit) {
    const double zoom = fit.scale_up([&](double value) { return still_zoom_path(asked, value); }, asked.zoom);
    const double lead = fit.fraction([&](double value) { return lead_fraction_path(asked, zoom, value); });
    CameraPath path = lead_fraction_path(asked, zoom, lead);
    const double pan = fit.fraction([&](double value) { return pan_fraction_path(path, asked, value); });
    // Must be assigned before the truck search: the lambdas capture `path` by reference and build
    // on its current value, so the truck is fitted with the reduced pan already in place.
    path = pan_fraction_path(path, asked, pan);
    const double truck = fit.fraction([&](double value) { return truck_fraction_path(path, asked, value); });
    return {truck_fraction_path(path, asked, truck), truck};
}

struct TourMove {
    CameraPath path;
    double pan_factor = 1.0;
};

// The largest k of [0, 1] for which `fits(k)` holds after `rounds` bisections, with `fits(0)`
// holding already.
template <class Fits>
double bisect_pan_factor(int rounds, Fits&& fits) {
    // Neither end is tested here. `low` is the last accepted value and `high` never becomes the
    // result, so callers try 1 themselves first. If values up to 0.6 fit, the rounds accept 0.5,
    // then refuse 0.75 and 0.625. The search relies on smaller factors fitting whenever a larger
    // one does.
    double low = 0.0;
    double high = 1.0;
    for (int round = 0; round < rounds; ++round) {
        const double middle = (low + high) / 2.0;
        if (fits(middle))
            low = middle;
        else
            high = middle;
    }
    return low;
}

// Pans scaled down together (stops with a depth of their own keep theirs), stops zoomed in.
TourMove fit_tour(const CameraPath& asked, const Fitting& fit) {
    if (auto whole = fit.zoom_stops(pan_scaled(asked, 1.0))) return {std::move(*whole), 1.0};
    // The fit without pan supplies both the `fits(0)` that the bisection relies on and a path to
    // return if no larger factor succeeds.
    if (auto unpanned = fit.zoom_stops(pan_scaled(asked, 0.0))) {
        CameraPath best = std::move(*unpanned);
        const double k = bisect_pan_factor(20, [&](double value) {
            auto fitted = fit.zoom_stops(pan_scaled(asked, value));
            // Each accepted value is higher than the one before, so the last stored path is the
            // one belonging to the returned factor.
            if (fitted) best = std::move(*fitted);
            return fitted.has_value();
        });
        return {std::move(best), k};
    }
    // Reached when zooming the stops fails even without pan. One zoom is searched for the unpanned
    // tour instead, and then as much pan as passes at that zoom.
    const double zoom = fit.scale_up([&](double value) { return unpanned_zoom_path(asked, value); }, asked.zoom);
    // Full pan is tried first because the bisection always returns less than 1. If nothing passes,
    // the factor stays 0 and the last check in `fit_camera` records that the path is not inside.
    const double k = fit.passes(pan_scaled_zoom_path(asked, 1.0, zoom))
                         ? 1.0
                         : bisect_pan_factor(30, [&](double value) {
                               return fit.passes(pan_scaled_zoom_path(asked, value, zoom));
                           });
    return {pan_scaled_zoom_path(asked, k, zoom), k};
}

std::string two_decimals(double value) { return base::format_fixed(value, 2); }

}  // namespace

CameraFit fit_camera(const CameraPath& asked, double truck_asked, const Scene& scene, base::CancelPoll& cancel) {
    // Computed once for all searches and kept in a local that lives longer than `fit`, which
    // refers to it.
    const std::vector<EdgeCheck> checks = light_edge_flags(scene);
    const Fitting fit{scene, checks, cancel};
    CameraFit result;
    FitReport& report = result.report;
    report.zoom_asked = asked.zoom;
    report.pan_asked = asked.pan;
    report.lead_asked = 1.0;
    report.truck_asked = truck_asked;
    if (asked.stops.size() < 2) {
        SingleMove move = fit_single_move(asked, fit);
        result.path = std::move(move.path);
        report.truck_used = move.truck_factor * report.truck_asked;
    } else {
        TourMove move = fit_tour(asked, fit);
        result.path = std::move(move.path);
        report.truck_used = move.pan_factor * report.truck_asked;
    }
    const CameraPath& used = result.path;
    // Stops are paired by index, so a fitted path must keep the number and order of the stops
    // asked for.
    for (std::size_t i = 0; i < asked.stops.size(); ++i)
        report.stops.push_back(
            {asked.stops[i].zoom, used.stops[i].zoom, asked.stops[i].pan, used.stops[i].pan});
    report.zoom_used = used.zoom;
    report.pan_used = used.pan;
    report.lead_used = used.lead;
    report.inside = fit.passes(used);
    return result;
}

void report_fit_notes(const FitReport& report, base::ProgressSink* sink) {
    const bool tour = !report.stops.empty();
    // The margin of 0.1 percent keeps tiny search differences from being reported: with 1.5 asked,
    // the note needs more than 1.5015. A request below 1 is compared with 1.
    if (report.inside && report.zoom_used > std::max(report.zoom_asked, 1.0) * 1.001)
        base::report_note(sink, "first frame zoomed in to " + two_decimals(report.zoom_used) + " so every " +
                                    (tour ? "view of the tour" : "frame") + " stays inside the image");
    if (!report.inside)
        base::report_warning(sink,
                             "the camera could not be kept inside the image: some frames show past its edge; move "
                             "the focus or stops in from the edge, or ask for less turn and pan");
    if (tour) {
        std::string zoomed;
        for (std::size_t i = 0; i < report.stops.size(); ++i) {
            const StopFit& stop = report.stops[i];
            // The note gives the ratio to the zoom asked for, with stops counted from one: a
            // second stop taken from 1.2 to 1.5 reads "stop 2 by 1.25".
            if (stop.zoom_used > 1.001 * stop.zoom_asked)
                zoomed += (zoomed.empty() ? "stop " : ", stop ") + std::to_string(i + 1) + " by " +
                          two_decimals(stop.zoom_used / stop.zoom_asked);
        }
        if (report.inside && !zoomed.empty())
            base::report_note(sink, "zoomed in so every view stays inside the image: " + zoomed);
        // One factor scales the pans of a tour, so the first reduced stop can speak for the
        // others; stops that kept their pan are passed over.
        const auto reduced = std::ranges::find_if(
            report.stops, [](const StopFit& stop) { return stop.pan_used < stop.pan_asked; });
        if (reduced != report.stops.end())
            base::report_note(sink, "each stop's pan reduced to " + two_decimals(reduced->pan_used / reduced->pan_asked) +
                                        " of what it asked so the far stars stay inside the image");
        // The notes below describe a single move, so a report with stops ends here.
        return;
    }
    if (report.pan_used < report.pan_asked)
        base::report_note(sink, "pan reduced to " + two_decimals(report.pan_used) +
                                    " so the far stars stay inside the image");
    if (report.lead_used < 1.0)
        base::report_note(sink, "sideways travel toward the focus point comes later (lead " +
                                    two_decimals(report.lead_used) + ") so the far stars stay inside the image");
    if (report.truck_used < report.truck_asked)
        base::report_note(sink, "truck reduced to " + base::format_fixed(report.truck_used, 4) +
                                    " of the distance so the far stars stay inside the image");
}

}  // namespace vantu::parallax
