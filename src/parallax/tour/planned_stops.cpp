/*
 * Turns chosen targets into an ordered list of camera stops that opens and closes on the whole
 * image. Each target gets a view size, the route fixes the visiting order, and a framing then
 * settles dolly, zoom and centre for each visit. Travel time depends on the previous framing, so
 * the stops have to be built in route order. Long moves between two deep views get an extra stop
 * that backs away in between.
 */
#include "parallax/tour/planned_stops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "parallax/tour/tour_route.hpp"

namespace vantu::parallax {
namespace {

// This and least_view add up to 1: a dolly of 0.88 leaves 0.12 of the image visible, and smaller
// views are reached by zoom. Change them together, or the zoom jumps where one takes over from the
// other.
constexpr double deepest_dolly = 0.88;
constexpr double least_view = 0.12;
constexpr double framing_margin = 1.25;  // the view spans this many times the visible fraction
constexpr double background_tolerance = 1e-9;
// The step factors 1.0, 0.9 … 0.1 and a final 0 make eleven; the divisor 10.0 in frame_in_plane
// belongs to this count.
constexpr std::size_t dolly_candidates = 11;
constexpr std::size_t held_longer = 3;

struct Framing {
    double dolly = 0.0;
    double zoom = 1.0;
    ImagePoint centre;
};

// The view centre for a visible fraction: the point clamped so that the view stays on the
// image, or the image centre on an axis the view covers whole.
double centre_on_axis(double at, double fraction, double half_view, double side) {
    // For a side of 1001, a half view of 500 and a fraction of 0.2, half is 125, so a target at 50
    // is centred at 125. The early return also keeps clamp's lower bound below its upper one,
    // which std::clamp requires.
    const double half = framing_margin * fraction * half_view;
    if (2.0 * half >= side - 1.0) return (side - 1.0) / 2.0;
    return std::clamp(at, half, side - 1.0 - half);
}

ImagePoint view_centre(ImagePoint at, double fraction, const TourGeometry& geometry) {
    return {centre_on_axis(at.first, fraction, geometry.half_view_x, geometry.width),
            centre_on_axis(at.second, fraction, geometry.half_view_y, geometry.height)};
}

Framing frame_at_background(const TourTarget& target, double view, const TourGeometry& geometry) {
    Framing framing;
    framing.dolly = std::min(1.0 - view, deepest_dolly);
    framing.zoom = 1.0 - view <= deepest_dolly ? 1.0 : std::max(1.0, least_view / view);
    framing.centre = view_centre({target.x, target.y}, (1.0 - framing.dolly) / framing.zoom, geometry);
    return framing;
}

// The deepest of the dolly candidates whose view still centres near the target; the last
// (no dolly) when none does.
Framing frame_in_plane(const TourTarget& target, double view, double depth_limit, const TourGeometry& geometry) {
    const double r = target.depth_ratio;
    const double far = std::max(depth_limit, 1.0);
    // At this dolly the plane shows exactly `view` without zoom: for r = 0.5 and view = 0.2 the
    // top is 0.4, and (0.5 - 0.4) / 0.5 = 0.2.
    const double top = std::min((1.0 - view) * r, deepest_dolly);
    Framing framing;
    for (std::size_t i = 0; i < dolly_candidates; ++i) {
        const bool last = i + 1 == dolly_candidates;
        framing.dolly = last ? 0.0 : (1.0 - static_cast<double>(i) / 10.0) * top;
        // Zoom makes up for a shallower dolly, so the target keeps its size in every candidate. In
        // the example above, dolly 0 needs zoom 5.
        framing.zoom = std::max(1.0, (r - framing.dolly) / (r * view));
        // The centre is clamped by what is visible at the farthest depth, where the view spans the
        // most. Backing off narrows it: with far = 1 the example goes from 0.6 at dolly 0.4 to 0.2
        // at dolly 0, which lets the centre move closer to a target near the edge.
        const double visible = (far - framing.dolly) / (far * framing.zoom);
        framing.centre = view_centre({target.x, target.y}, visible, geometry);
        if (std::fabs(framing.centre.first - target.x) <= 0.4 * view * geometry.half_view_x &&
            std::fabs(framing.centre.second - target.y) <= 0.4 * view * geometry.half_view_y)
            break;
    }
    return framing;
}

double distance(ImagePoint a, ImagePoint b) { return std::hypot(a.first - b.first, a.second - b.second); }

PlannedStop whole_image_stop(double travel, double hold) {
    PlannedStop planned;
    planned.stop.travel = travel;
    planned.stop.hold = hold;
    return planned;
}

// Backs away halfway between two deep views.
PlannedStop pull_back_stop(ImagePoint from, ImagePoint to, double from_dolly, double to_dolly, double travel,
                           const TourGeometry& geometry) {
    // The shallower of the two dollies sets the depth: 0.8 and 0.6 give 0.24, which leaves 0.76 of
    // the image in view.
    const double dolly = std::min(0.4 * std::min(from_dolly, to_dolly), 0.4);
    const ImagePoint middle{(from.first + to.first) / 2.0, (from.second + to.second) / 2.0};
    PlannedStop planned;
    planned.stop.place = view_centre(middle, 1.0 - dolly, geometry);
    planned.stop.dolly = dolly;
    planned.stop.travel = travel;
    planned.stop.hold = 0.0;
    return planned;
}

// Turn magnitudes 12, 6, 10, 14, 8 degrees, repeating, alternately left and right.
double turn_degrees(std::size_t k) {
    // The magnitudes repeat every five turns but the signs every two, so the whole pattern repeats
    // only after ten: turn 0 is +12 and turn 5 is -12.
    const double magnitude = 6.0 + 2.0 * static_cast<double>((7 * k + 3) % 5);
    return k % 2 == 0 ? magnitude : -magnitude;
}

// Sorts indices rather than targets, so the flags line up with the input. The stable sort lets the
// earlier target win a tie, and with three targets or fewer all are held longer.
std::vector<bool> held_longer_targets(const std::vector<TourTarget>& targets) {
    std::vector<std::size_t> ranked(targets.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) ranked[i] = i;
    std::ranges::stable_sort(ranked, std::ranges::greater{}, [&](std::size_t i) { return targets[i].score; });
    std::vector<bool> longer(targets.size(), false);
    for (std::size_t i = 0; i < ranked.size() && i < held_longer; ++i) longer[ranked[i]] = true;
    return longer;
}

}  // namespace

std::vector<PlannedStop> plan_tour_stops(const std::vector<TourTarget>& targets, const TourGeometry& geometry,
                                         double hold, double motion, double depth_limit) {
    std::vector<TourTarget> framed;
    std::vector<double> views;
    // Targets without a view are left out here. `framed` and `views` stay parallel, and the route
    // and the longer holds refer to indices in `framed`, so a target left out uses up neither.
    for (const TourTarget& target : targets)
        if (auto view = target_view(target.x, target.y, target.radius, geometry)) {
            framed.push_back(target);
            views.push_back(*view);
        }

    const ImagePoint centre{(geometry.width - 1.0) / 2.0, (geometry.height - 1.0) / 2.0};
    std::vector<ImagePoint> positions;
    for (const TourTarget& target : framed) positions.emplace_back(target.x, target.y);
    const std::vector<std::size_t> route = order_tour_route(positions, centre);
    const std::vector<bool> longer = held_longer_targets(framed);

    std::vector<PlannedStop> stops{whole_image_stop(0.0, hold)};
    ImagePoint previous = centre;
    double previous_dolly = 0.0;
    for (std::size_t k = 0; k < route.size(); ++k) {
        const TourTarget& target = framed[route[k]];
        const double view = views[route[k]];
        // The ratio is a floating-point value, so a tolerance decides whether the target lies at
        // the background.
        const Framing framing = std::fabs(target.depth_ratio - 1.0) <= background_tolerance
                                    ? frame_at_background(target, view, geometry)
                                    : frame_in_plane(target, view, depth_limit, geometry);
        const double visible = (1.0 - framing.dolly) / framing.zoom;
        // With 0.2 visible the divisor is 0.25: an edge room of 0.125 or less gives 0, 0.25 gives
        // 0.5, and 0.375 or more gives 1.
        const double pan_factor =
            std::clamp(geometry.edge_room(target.x, target.y) / (framing_margin * visible) - 0.5, 0.0, 1.0);
        const double leg = distance(framing.centre, previous);
        // A leg of one view height with a dolly change of 0.5 takes 3.5 + 3 + 0.75 = 7.25. The
        // clamp keeps short hops from rushing and long ones from dragging.
        double travel = std::clamp(
            3.5 + 3.0 * leg / geometry.view_height() + 1.5 * std::fabs(framing.dolly - previous_dolly), 4.0, 9.0);
        // The first leg never qualifies, as previous_dolly starts at 0. A travel of 8 is split
        // into 4 to the pull-back and 5 onwards, one more than the direct move.
        if (leg > 0.35 * geometry.diagonal && previous_dolly > 0.5 && framing.dolly > 0.5) {
            stops.push_back(
                pull_back_stop(previous, framing.centre, previous_dolly, framing.dolly, travel / 2.0, geometry));
            travel = travel / 2.0 + 1.0;
        }

        PlannedStop planned;
        TourStop& stop = planned.stop;
        stop.place = framing.centre;
        if (target.in_plane) stop.depth = target.distance;
        stop.title = target.name;
        stop.dolly = framing.dolly;
        stop.zoom = framing.zoom;
        // Near an edge the turn shrinks to 40 percent: with motion 1, the first turn is 4.8
        // degrees at pan factor 0 and 12 at 1.
        stop.rotate_deg = turn_degrees(k) * motion * (0.4 + 0.6 * pan_factor);
        // In a plane the pan follows from the dolly alone; at the background it scales with motion
        // and edge room, for example 0.3 × 1 × 0.5 = 0.15.
        stop.pan = target.in_plane ? 1.0 - framing.dolly : std::min(1.0, 0.3 * motion * pan_factor);
        stop.travel = travel;
        stop.hold = longer[route[k]] ? 1.5 * hold : hold;
        planned.name = target.name;
        stops.push_back(std::move(planned));

        // Updated only after the stop is built, because leg and travel above compare with the stop
        // before. A pull-back stop is not recorded here.
        previous = framing.centre;
        previous_dolly = framing.dolly;
    }
    // The way back is timed from the last target's centre: one view height away gives 4 + 2 = 6.
    stops.push_back(
        whole_image_stop(std::clamp(4.0 + 2.0 * distance(previous, centre) / geometry.view_height(), 4.0, 8.0),
                         3.0 * hold));
    return stops;
}

}  // namespace vantu::parallax
