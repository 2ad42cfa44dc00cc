/*
 * Turns a frame index into a camera. The index becomes a position t from 0 to 1; a path with two
 * or more stops goes on to the tour, any other eases from the start view to the focus here. The
 * rate and progress helpers at the end serve the tour.
 */
#include "parallax/camera/camera_at_frame.hpp"

#include <algorithm>
#include <cmath>

#include "parallax/camera/tour_camera.hpp"

namespace vantu::parallax {
namespace {

// Distance to the nearer edge along one axis, at least 1 so that a point on or outside the edge
// still gives a positive scale.
double half_room(double position, double side) {
    return std::max(std::min(position, side - 1.0 - position), 1.0);
}

FrameCamera single_move_camera(const CameraPath& path, const Scene& scene, double t) {
    const auto [width, height] = scene_image_size(scene);
    const auto [fw, fh] = path.frame_size;
    double u = std::min(t, 1.0);
    if (path.easing == Easing::in_out) u = (3.0 - 2.0 * u) * u * u;

    CameraStart start;
    if (path.start == FilmStart::focus) {
        start.point = path.focus;
        start.scale = start_scale_around(path.focus, width, height, fw, fh, path.zoom);
    } else {
        const Point2 centre{(width - 1.0) / 2.0, (height - 1.0) / 2.0};
        start.scale = start_scale_around(centre, width, height, fw, fh, path.zoom);
        const double frame_sides[2] = {static_cast<double>(fw), static_cast<double>(fh)};
        const double image_sides[2] = {width, height};
        for (int axis = 0; axis < 2; ++axis) {
            const double half = (frame_sides[axis] - 1.0) * start.scale / 2.0;
            const double far = image_sides[axis] - 1.0 - half;
            // Pushes the frame inward until it fits: side 101 and half 25 turn a focus of 10 into
            // 25. When half exceeds far, std::clamp would get reversed bounds, so the image centre
            // is used.
            start.point[axis] = half <= far ? std::clamp(path.focus[axis], half, far) : centre[axis];
        }
    }

    CameraState state;
    const double d = 1.0 - std::clamp(path.dolly, 0.0, 0.99) * u;
    const double lead = std::clamp(path.lead, 0.0, 1.0);
    // d * k equals (1 - lead + lead * d) * (1 - u), the share of the way to the focus still ahead.
    // A larger lead centres sooner: with dolly 0.5 and u = 0.5 the share is 0.5 at lead 0 and
    // 0.375 at lead 1.
    const double k = ((1.0 - lead) / d + lead) * (1.0 - u);
    const double arc = 4.0 * u * (1.0 - u) * scene.background_pc;
    for (int axis = 0; axis < 2; ++axis) {
        state.view_centre[axis] = path.focus[axis] - d * k * (path.focus[axis] - start.point[axis]);
        state.truck_offset[axis] = arc * path.truck[axis];
    }
    state.distance_factor = d;
    state.pan = path.pan;
    state.zoom_factor = std::pow(std::max(path.zoom_end, 1.0), u);
    state.rotation = path.rotate[0] + (path.rotate[1] - path.rotate[0]) * u;
    return build_frame_camera(fw, fh, scene, start, state);
}

}  // namespace

double start_scale_around(Point2 point, double image_width, double image_height, std::uint64_t frame_width,
                          std::uint64_t frame_height, double zoom) {
    const double hx = half_room(point[0], image_width);
    const double hy = half_room(point[1], image_height);
    return std::min(2.0 * hx / static_cast<double>(frame_width), 2.0 * hy / static_cast<double>(frame_height)) /
           std::max(zoom, 1.0);
}

double frame_parameter(const CameraPath& path, std::uint64_t frame_index) {
    const auto index = static_cast<double>(frame_index);
    const std::uint64_t n = path.frame_count;
    if (path.stops.size() >= 2 && path.tour_loop) return index / static_cast<double>(std::max<std::uint64_t>(n, 1));
    return n > 1 ? index / static_cast<double>(n - 1) : 0.0;
}

FrameCamera camera_at_frame(const CameraPath& path, const Scene& scene, std::uint64_t frame_index) {
    const double t = frame_parameter(path, frame_index);
    if (path.stops.size() >= 2) return tour_camera(path, scene, t);
    return single_move_camera(path, scene, t);
}

StopView stop_velocity(std::span<const StopView> views, std::span<const std::pair<double, double>> times,
                       bool tour_loop, std::size_t stop_index) {
    StopView rate;
    const std::size_t last = views.size() - 1;
    double delta = 0.0;
    if (tour_loop && last >= 1 && (stop_index == 0 || stop_index == last)) {
        delta = times[last].second - times[last - 1].second + times[1].first;
        if (delta < 1e-6) return rate;
        // The view before the seam is shifted by last minus first, so both ends count as one stop:
        // values 0, 1, 5, 6 differ by 1 - (5 - 6) = 2.
        for (int c = 0; c < 6; ++c)
            rate.v[c] = (views[1].v[c] - (views[last - 1].v[c] - (views[last].v[c] - views[0].v[c]))) / delta;
        return rate;
    }
    const std::size_t next = std::min(stop_index + 1, last);
    const std::size_t prev = stop_index == 0 ? 0 : stop_index - 1;
    delta = times[next].first - times[prev].second;
    if (delta < 1e-6) return rate;
    for (int c = 0; c < 6; ++c) rate.v[c] = (views[next].v[c] - views[prev].v[c]) / delta;
    return rate;
}

double smooth_progress(double x, double length) {
    // Ramps of length r join the cruise slope 1 / (length - r): for length 4, r is 1 and both
    // formulas give 1/6 at x = 1. The length must be above 0, or this divides by 0.
    const double r = std::min(length / 4.0, 1.0);
    if (x < r) return x * x / (2.0 * r * (length - r));
    if (x > length - r) return 1.0 - (length - x) * (length - x) / (2.0 * r * (length - r));
    return (x - r / 2.0) / (length - r);
}

}  // namespace vantu::parallax
