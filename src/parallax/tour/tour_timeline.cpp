/*
 * Turns the tour options into numbers the camera can follow. The timeline is built first, in
 * degrees and with optional places and depths; each stop is then converted to radians, pixel
 * positions and a depth ratio against the scene. Arrival times and the frame count follow from the
 * filmed stops and a duration. For a loop, the last stop's rotation is recomputed so that the
 * accumulated spin brings the picture back to its starting angle.
 */
#include "parallax/tour/tour_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/saturating_cast.hpp"

namespace vantu::parallax {
namespace {

constexpr double radians_per_degree = std::numbers::pi / 180.0;

// Rotation is left out of the comparison because build_tour_timeline sets the last stop's angle
// anyway.
bool closes_tour(const TourStop& first, const TourStop& last) {
    const bool same_place = first.place.has_value() == last.place.has_value() &&
                            (!first.place || (first.place->first == last.place->first &&
                                              first.place->second == last.place->second));
    return same_place && first.dolly == last.dolly && first.zoom == last.zoom && first.pan == last.pan;
}

// Needs a non-empty tour. Travel is the average of the stops after the first, whose own travel
// stop_times ignores: travels of 4 and 6 give 5. A first hold of 0.5 gives 3 seconds, since 1.5 is
// under the minimum.
TourStop closing_stop(const std::vector<TourStop>& tour) {
    const TourStop& first = tour.front();
    TourStop closing;
    closing.place = first.place;
    closing.depth = first.depth;
    closing.title = first.title;
    closing.dolly = first.dolly;
    closing.zoom = first.zoom;
    closing.rotate_deg = first.rotate_deg;
    closing.pan = first.pan;
    if (tour.size() > 1) {
        double travel_sum = 0.0;
        for (std::size_t i = 1; i < tour.size(); ++i) travel_sum += tour[i].travel;
        closing.travel = travel_sum / static_cast<double>(tour.size() - 1);
    } else {
        closing.travel = 5.0;
    }
    closing.hold = std::max(3.0 * first.hold, 3.0);
    closing.spin_deg = 0.0;
    closing.push = 0.0;
    return closing;
}

}  // namespace

std::vector<TourStop> build_tour_timeline(const FilmOptions& film) {
    std::vector<TourStop> timeline = film.tour;
    // Returning early on an empty tour keeps the front() and back() calls below valid.
    if (!film.tour_loop || timeline.empty()) return timeline;
    const bool appended = !(timeline.size() >= 2 && closes_tour(timeline.front(), timeline.back()));
    if (appended) timeline.push_back(closing_stop(film.tour));
    double spin_sum = 0.0;
    for (const TourStop& stop : timeline)
        if (stop.hold > 0.0) spin_sum += stop.spin_deg;
    // The last angle plus all the spin must equal the first angle up to whole turns. With a first
    // angle of 10 and a spin of 30 this is -20; a reference at 350 rounds to one turn, so the last
    // stop gets 340, and 340 + 30 = 370 matches 10.
    const double unwound = timeline.front().rotate_deg - spin_sum;
    // The whole turn is chosen nearest to this stop, which avoids extra revolutions on the way to
    // the end. Without an appended stop it is the last stop itself, so its angle must be read
    // before it is overwritten.
    const TourStop& reference = appended ? timeline[timeline.size() - 2] : timeline.back();
    const double turns = std::round((reference.rotate_deg - unwound) / 360.0);
    TourStop& last = timeline.back();
    last.rotate_deg = unwound + 360.0 * turns;
    last.push = 0.0;
    return timeline;
}

FilmedStop film_tour_stop(const TourStop& stop, std::uint64_t image_width, std::uint64_t image_height,
                          const Scene& scene) {
    FilmedStop filmed;
    if (stop.place) {
        filmed.x = stop.place->first;
        filmed.y = stop.place->second;
    } else {
        // Pixel centres lie on whole numbers, so the middle of a 4000-pixel side is 1999.5.
        filmed.x = (static_cast<double>(image_width) - 1.0) / 2.0;
        filmed.y = (static_cast<double>(image_height) - 1.0) / 2.0;
    }
    filmed.dolly = stop.dolly;
    filmed.zoom = stop.zoom;
    filmed.rotate = stop.rotate_deg * radians_per_degree;
    filmed.pan = stop.pan;
    filmed.travel = stop.travel;
    filmed.hold = stop.hold;
    filmed.spin = stop.spin_deg * radians_per_degree;
    filmed.push = stop.push;
    // An explicit depth wins over the plane found at the place; a whole-image stop sits at the
    // background, ratio 1.
    if (stop.depth)
        filmed.depth_ratio = *stop.depth / scene.background_pc;
    else if (stop.place)
        filmed.depth_ratio = depth_at_pixel(scene, filmed.x, filmed.y) / scene.background_pc;
    else
        filmed.depth_ratio = 1.0;
    return filmed;
}

double depth_at_pixel(const Scene& scene, double x, double y) {
    // The negated test also sends NaN coordinates to the background.
    if (!(x >= -0.5 && y >= -0.5) || !scene.planes) return scene.background_pc;
    const std::size_t px = base::saturating_cast<std::size_t>(std::round(x));
    const std::size_t py = base::saturating_cast<std::size_t>(std::round(y));
    for (const DepthPlane& plane : *scene.planes) {
        const PlaneMask& mask = plane.mask;
        // The lower bounds are tested first, so the unsigned subtractions cannot wrap.
        if (px < mask.x0 || py < mask.y0 || px - mask.x0 >= mask.width || py - mask.y0 >= mask.height) continue;
        // Mask values are stored row by row from the mask's own corner: with x0 100, y0 50 and
        // width 20, pixel (103, 52) reads index 2 * 20 + 3 = 43.
        if (mask.values[(py - mask.y0) * mask.width + (px - mask.x0)] >= 0.5f) return plane.distance_pc;
    }
    return scene.background_pc;
}

std::vector<std::pair<double, double>> stop_times(const std::vector<FilmedStop>& stops) {
    std::vector<std::pair<double, double>> times;
    times.reserve(stops.size());
    double leave = 0.0;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        // The first stop starts at 0 whatever its travel. Travels of 9 and 4 with holds of 2 and 3
        // give (0, 2) and (6, 9).
        const double arrive = i == 0 ? 0.0 : leave + std::max(stops[i].travel, 0.0);
        leave = arrive + std::max(stops[i].hold, 0.0);
        times.emplace_back(arrive, leave);
    }
    return times;
}

// For example, 2.5 seconds at 25 fps is 62.5, so 63 frames, while 0.01 seconds at 30 fps rounds to
// 0 and becomes 2.
std::uint64_t frame_count(double duration_seconds, std::uint32_t fps) {
    const double frames = std::round(duration_seconds * static_cast<double>(fps));
    return std::max<std::uint64_t>(base::saturating_cast<std::uint64_t>(frames), 2);
}

}  // namespace vantu::parallax
