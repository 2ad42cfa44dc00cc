/*
 * Finds the camera of a tour at position t. Stops with a depth of their own are moved first, then
 * each stop becomes a view with logarithmic distance factor and zoom, and the stop times give it
 * arrive and leave states and tangents. The moment falls in a hold, which drifts along its
 * tangent, or in a travel leg, a cubic between two stops; spins are added on top. Each call
 * recomputes all of this from the path.
 */
#include "parallax/camera/tour_camera.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "parallax/camera/camera_at_frame.hpp"
#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {
namespace {

bool has_own_depth(const FilmedStop& stop) { return std::fabs(stop.depth_ratio - 1.0) > 1e-9; }

// A stop with a depth of its own is placed so that, seen from the start, it lands where a plane
// at that depth would put it.
std::vector<FilmedStop> depth_adjusted_stops(const std::vector<FilmedStop>& stops, Point2 start, Point2 centre) {
    std::vector<FilmedStop> adjusted = stops;
    for (FilmedStop& stop : adjusted) {
        const double rho = stop.depth_ratio;
        if (!(std::fabs(rho - 1.0) >= 1e-9)) continue;
        const double dc = std::clamp(stop.dolly, 0.0, 0.99);
        const double gd = 1.0 - dc;
        // The gap left to the stop's plane, in background distances. A plane behind the camera or
        // within a twentieth of its distance leaves the stop where it is: ratio 0.5 with dolly 0.6
        // gives -0.1.
        const double z = rho - dc;
        if (z <= 0.05 * rho) continue;
        const double pc = std::clamp(stop.pan, 0.0, 1.0);
        // Solves build_frame_camera's offsets for the view centre that puts the stop's point, at
        // rho times the background distance, on the frame centre. With start and centre at 0, rho
        // 2, dolly 0.5 and pan 0, den is 1 and a place of 10 becomes 20.
        const double den = pc * z / gd + (1.0 - pc);
        double* place[2] = {&stop.x, &stop.y};
        for (int axis = 0; axis < 2; ++axis) {
            const double c0 = centre[axis];
            *place[axis] = (rho * (*place[axis] - c0) - z * (start[axis] - c0)) / den + gd * (start[axis] - c0) + c0;
        }
    }
    return adjusted;
}

StopView stop_view(const FilmedStop& stop) {
    StopView view;
    view.x() = stop.x;
    view.y() = stop.y;
    // Logarithms turn equal steps into equal ratios, and the bounds keep them finite: dolly counts
    // as 0 to 0.99, so 1 gives ln 0.01.
    view.ld() = stop.dolly > 0.99 ? std::log(0.01) : std::log(1.0 - std::max(stop.dolly, 0.0));
    view.lz() = std::log(std::max(stop.zoom, 1e-6));
    view.rot() = stop.rotate;
    view.pan() = std::clamp(stop.pan, 0.0, 1.0);
    return view;
}

// Twice the stop's dolly, at most 1: how much of a glided turn and pan a stop keeps.
double turn_factor(double ld) { return std::clamp(2.0 * (1.0 - std::exp(ld)), 0.0, 1.0); }

StopView plus(const StopView& a, double s, const StopView& b) {
    StopView out;
    for (int c = 0; c < 6; ++c) out.v[c] = a.v[c] + s * b.v[c];
    return out;
}

// How a stop is held: its arrive and leave states, the drift while holding, the tangent the
// travel legs leave and reach it with, and the push of its hold.
struct StopMotion {
    StopView arrive;
    StopView leave;
    StopView hold_tangent;
    // Equals the hold's tangent when there is a hold, so the place keeps its speed where hold and
    // leg meet.
    StopView travel_tangent;
    double push = 0.0;  // added to ld over the hold
};

// The pan per unit of distance factor of a stop with its own depth stays constant.
double depth_stop_pan(double state_ld, const StopView& view) {
    // build_frame_camera divides pan by the distance factor, and this keeps that quotient: pan 0.5
    // at factor 0.4 becomes 0.25 at 0.2.
    return std::clamp(std::exp(state_ld) * view.v[5] / std::exp(view.ld()), 0.0, 1.0);
}

std::vector<StopMotion> stop_motions(const std::vector<FilmedStop>& stops, const std::vector<StopView>& views,
                                     const std::vector<std::pair<double, double>>& times, const CameraPath& path) {
    const std::size_t last = stops.size() - 1;
    const double glide = std::max(path.tour_glide, 0.0);
    StopView seam_tangent;
    if (path.tour_loop) {
        const StopView w = stop_velocity(views, times, true, 0);
        const double ld0 = views[0].ld();
        // Caps the seam's rate so that neither hold there drifts the distance factor past 1: ld0 =
        // -0.69 and a longest hold of 3 allow 0.23.
        const double m = std::max(-ld0, 0.0) / std::max({stops.front().hold, stops.back().hold, 1e-9});
        const double cf = turn_factor(ld0);
        seam_tangent.v = {w.v[0] * glide / 2.0,
                          w.v[1] * glide / 2.0,
                          std::clamp(w.v[2] * glide / 2.0, -m, m),
                          std::max(w.v[3] * glide / 2.0, 0.02),
                          cf * w.v[4] * glide / 2.0,
                          cf * w.v[5] * glide / 2.0};
    }
    std::vector<StopMotion> motions(stops.size());
    for (std::size_t i = 0; i <= last; ++i) {
        const FilmedStop& stop = stops[i];
        const StopView& view = views[i];
        StopMotion& motion = motions[i];
        const bool seam = path.tour_loop && (i == 0 || i == last);
        const double hold = std::max(stop.hold, 0.0);
        if (hold > 0.0) {
            StopView tangent;
            if (seam) {
                tangent = seam_tangent;
            } else {
                if (stop.spin == 0.0) {
                    const StopView w = stop_velocity(views, times, path.tour_loop, i);
                    const double cf = turn_factor(view.ld());
                    for (int c = 0; c < 6; ++c) tangent.v[c] = glide * w.v[c];
                    tangent.v[4] *= cf;
                    tangent.v[5] *= cf;
                }
                motion.push = std::log(1.0 - std::clamp(stop.push, 0.0, 0.95));
            }
            // The first stop starts on its view, the last ends on it and the others pass it
            // halfway. An open tour's last stop slows to rest and so covers half the way: a hold
            // of 4 drifts by 2.
            const double fraction = i == 0 ? 0.0 : i == last ? 1.0 : 0.5;
            const double drift = i == last && !path.tour_loop ? hold / 2.0 : hold;
            motion.arrive = plus(view, -fraction * drift, tangent);
            motion.leave = plus(motion.arrive, drift, tangent);
            motion.leave.ld() += motion.push;
            motion.hold_tangent = tangent;
            motion.travel_tangent = tangent;
        } else {
            // Without a hold, the ends of an open tour keep a zero tangent, while inner stops are
            // passed at their average rate, whatever the glide.
            motion.arrive = view;
            motion.leave = view;
            if (seam)
                motion.travel_tangent = seam_tangent;
            else if (i != 0 && i != last)
                motion.travel_tangent = stop_velocity(views, times, path.tour_loop, i);
        }
        if (has_own_depth(stop)) {
            motion.arrive.pan() = depth_stop_pan(motion.arrive.ld(), view);
            motion.leave.pan() = depth_stop_pan(motion.leave.ld(), view);
        }
    }
    return motions;
}

double h00(double v) { return 2.0 * v * v * v - 3.0 * v * v + 1.0; }
double h01(double v) { return 3.0 * v * v - 2.0 * v * v * v; }

StopView travel_state(const StopMotion& from, const StopMotion& to, bool own_depth, double leave, double arrive,
                      double tau) {
    const double span = std::max(arrive - leave, 1e-9);
    const double u = std::clamp((tau - leave) / span, 0.0, 1.0);
    // Tangents are per unit of time while u runs from 0 to 1, hence the factor span.
    const double h10 = (u * u * u - 2.0 * u * u + u) * span;
    const double h11 = (u * u * u - u * u) * span;
    // Turns happen late while closing in and early while backing out.
    const double from_ld = from.leave.ld();
    const double to_ld = to.arrive.ld();
    const double w = from_ld > to_ld ? u * u : from_ld == to_ld ? u : 1.0 - (1.0 - u) * (1.0 - u);
    StopView state;
    for (int c = 0; c < 6; ++c) {
        // Rotation and pan run on w: at u = 0.5 it is 0.25 closing in and 0.75 backing out. h00
        // and h01 are flat at both ends, so the tangents still set the end rates.
        const double v = c < 4 ? u : w;
        state.v[c] = h00(v) * from.leave.v[c] + h01(v) * to.arrive.v[c] + h10 * from.travel_tangent.v[c] +
                     h11 * to.travel_tangent.v[c];
    }
    // Interpolates pan divided by the distance factor instead, so the result still meets the pan
    // of both stops.
    if (own_depth)
        state.pan() = std::clamp(std::exp(state.ld()) * (h00(u) * from.leave.v[5] / std::exp(from_ld) +
                                                          h01(u) * to.arrive.v[5] / std::exp(to_ld)),
                                 0.0, 1.0);
    return state;
}

}  // namespace

FrameCamera tour_camera(const CameraPath& path, const Scene& scene, double t) {
    const auto [width, height] = scene_image_size(scene);
    const auto [fw, fh] = path.frame_size;
    const Point2 centre{(width - 1.0) / 2.0, (height - 1.0) / 2.0};
    CameraStart start;
    start.point = {path.stops.front().x, path.stops.front().y};
    start.scale = start_scale_around(start.point, width, height, fw, fh, path.zoom);

    const std::vector<FilmedStop> stops = depth_adjusted_stops(path.stops, start.point, centre);
    const std::vector<std::pair<double, double>> times = stop_times(stops);
    const std::size_t last = stops.size() - 1;
    const double total = times[last].second;
    const double tau = std::min(t, 1.0) * total;

    std::vector<StopView> views;
    views.reserve(stops.size());
    for (const FilmedStop& stop : stops) views.push_back(stop_view(stop));
    const std::vector<StopMotion> motions = stop_motions(stops, views, times, path);

    // The first stop not yet left: with times 0 to 2 and 5 to 7, tau 3 finds the second, still
    // ahead, so the frame lies a third along the leg into it.
    std::size_t i = last;
    for (std::size_t k = 0; k <= last; ++k)
        if (times[k].second >= tau) {
            i = k;
            break;
        }
    StopView state;
    const auto [arrive, leave] = times[i];
    if (arrive <= tau || i == 0) {
        const StopMotion& motion = motions[i];
        const double length = leave - arrive;
        const double e = std::clamp(tau - arrive, 0.0, length);
        // The last stop of an open tour drifts to rest; one without a hold has no drift to slow.
        const double s = i == last && !path.tour_loop && length > 0.0 ? e - e * e / (2.0 * length) : e;
        state = plus(motion.arrive, s, motion.hold_tangent);
        if (length > 0.0) state.ld() += motion.push * smooth_progress(e, length);
        if (has_own_depth(stops[i])) state.pan() = depth_stop_pan(state.ld(), views[i]);
    } else {
        const bool own_depth = has_own_depth(stops[i - 1]) || has_own_depth(stops[i]);
        state = travel_state(motions[i - 1], motions[i], own_depth, times[i - 1].second, arrive, tau);
    }

    // A spin starts up to one unit of time before its stop and ends up to one after, never past
    // the middle of a leg. Between legs 2 to 5 and 9 to 10, the window is 4 to 9.5. The clamp
    // keeps finished spins added in full.
    double spin = 0.0;
    for (std::size_t k = 0; k <= last; ++k) {
        if (stops[k].spin == 0.0 || !(stops[k].hold > 0.0)) continue;
        const double before = k == 0 ? 0.0 : std::min((times[k].first - times[k - 1].second) / 2.0, 1.0);
        const double after = k == last ? 0.0 : std::min((times[k + 1].first - times[k].second) / 2.0, 1.0);
        const double window_start = times[k].first - before;
        const double window = times[k].second + after - window_start;
        spin += stops[k].spin * smooth_progress(std::clamp(tau - window_start, 0.0, window), window);
    }

    CameraState camera_state;
    camera_state.view_centre = {state.v[0], state.v[1]};
    // Cubic, drift and push can leave this range, and build_frame_camera divides by the factor.
    camera_state.distance_factor = std::clamp(std::exp(state.ld()), 0.01, 1.0);
    camera_state.pan = state.pan();
    camera_state.zoom_factor = std::exp(state.lz());
    camera_state.rotation = state.rot() + spin;
    return build_frame_camera(fw, fh, scene, start, camera_state);
}

}  // namespace vantu::parallax
