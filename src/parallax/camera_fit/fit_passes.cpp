/*
 * Tests a path by running its frames through view_inside_image, and searches for the zoom or
 * fraction that just passes. The scalar searches rely on the outcome changing only once along
 * their range. A tour is fitted by rounds instead: failing frames are blamed on stops, and only
 * those stops zoom in. A cancel reads as a failed test, so a caller has to check for it before
 * using a number from a scalar search.
 */
#include "parallax/camera_fit/fit_passes.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "parallax/camera/camera_at_frame.hpp"
#include "parallax/tour/tour_timeline.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr int bisection_steps = 30;
constexpr int tour_fit_rounds = 400;
constexpr double stop_zoom_cap = 1.5;
constexpr double stop_zoom_step = 1.02;

bool frame_inside(const CameraPath& path, const Scene& scene, std::span<const EdgeCheck> checks, std::uint64_t frame) {
    return view_inside_image(path, scene, camera_at_frame(path, scene, frame), checks);
}

// The stop a failing frame is blamed on: the stop it arrives at, or the one it left when it is
// nearer in time to leaving that one.
std::size_t stop_of_frame(const CameraPath& path, const std::vector<std::pair<double, double>>& times, double t_end,
                          std::uint64_t frame) {
    const std::uint64_t n = path.frame_count;
    const auto f = static_cast<double>(frame);
    double t = 0.0;
    // A loop divides by n, so its last frame ends one step short of t_end and frame 0 follows it;
    // an open tour divides by n - 1 and ends on t_end.
    if (path.tour_loop && path.stops.size() >= 2)
        t = f / static_cast<double>(std::max<std::uint64_t>(n, 1)) * t_end;
    else if (n > 1)
        t = f / static_cast<double>(n - 1) * t_end;
    std::size_t stop = times.size() - 1;
    for (std::size_t i = 0; i < times.size(); ++i)
        if (t <= times[i].first) {
            stop = i;
            break;
        }
    // With stop 0 left at 2 and stop 1 reached at 6, time 3 goes to stop 0 and time 5 to stop 1.
    // During a hold the right side is negative, so the choice steps back to the stop being held.
    if (stop > 0 && t < times[stop].first && times[stop].first - t > t - times[stop - 1].second) --stop;
    return stop;
}

}  // namespace

bool path_passes(const CameraPath& path, const Scene& scene, std::span<const EdgeCheck> checks, base::CancelPoll& cancel) {
    if (cancel.should_stop()) return false;
    const bool failed = platform::parallel_search(
        path.frame_count, [&](std::size_t frame) { return !frame_inside(path, scene, checks, frame); });
    return !failed;
}

double fit_scale_up(CandidateMaker candidate, double start, const Scene& scene, std::span<const EdgeCheck> checks,
                    base::CancelPoll& cancel) {
    const auto passes = [&](double value) { return path_passes(candidate(value), scene, checks, cancel); };
    if (passes(start)) return start;
    // From start 1.2 the trials are 2.4, 4.8 and so on up to 76.8; if 2.4 fails and 4.8 passes,
    // the bisection runs between them, with hi kept on the passing side.
    double lo = std::max(start, 1.0);
    const double cap = 64.0 * lo;
    double hi = 2.0 * lo;
    while (!passes(hi)) {
        if (!(hi < cap)) {
            hi = cap;
            break;
        }
        lo = hi;
        hi = 2.0 * lo;
    }
    for (int step = 0; step < bisection_steps; ++step) {
        const double mid = (lo + hi) * 0.5;
        if (passes(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

double fit_fraction(CandidateMaker candidate, const Scene& scene, std::span<const EdgeCheck> checks,
                    base::CancelPoll& cancel) {
    const auto passes = [&](double value) { return path_passes(candidate(value), scene, checks, cancel); };
    if (passes(1.0)) return 1.0;
    double lo = 0.0, hi = 1.0;
    // Here lo is the passing side, and 30 halvings leave a bracket of about 1e-9.
    for (int step = 0; step < bisection_steps; ++step) {
        const double mid = (lo + hi) * 0.5;
        if (passes(mid))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

std::optional<CameraPath> tour_zoom_fit(const CameraPath& path, const Scene& scene, std::span<const EdgeCheck> checks,
                                        base::CancelPoll& cancel) {
    CameraPath candidate = path;
    if (candidate.stops.empty()) return path_passes(candidate, scene, checks, cancel) ? std::optional(candidate) : std::nullopt;
    std::vector<double> asked;
    for (const FilmedStop& stop : path.stops) asked.push_back(stop.zoom);
    const std::vector<std::pair<double, double>> times = stop_times(path.stops);
    const double t_end = times.back().second;
    const std::size_t last = path.stops.size() - 1;
    for (int round = 0; round < tour_fit_rounds; ++round) {
        if (cancel.should_stop()) return std::nullopt;
        // Tests all frames rather than stopping at the first failure, because each failing frame
        // marks a stop to raise.
        const std::vector<std::uint8_t> failing = platform::parallel_map<std::uint8_t>(
            candidate.frame_count, 1, [&](std::size_t frame) { return !frame_inside(candidate, scene, checks, frame); });
        std::vector<bool> marked(path.stops.size(), false);
        bool any = false;
        for (std::uint64_t frame = 0; frame < failing.size(); ++frame)
            if (failing[frame]) {
                marked[stop_of_frame(candidate, times, t_end, frame)] = true;
                any = true;
            }
        if (!any) return candidate;
        // In a loop the first and last stops rise in the same round, even when just one of them
        // failed.
        if (candidate.tour_loop && (marked[0] || marked[last])) marked[0] = marked[last] = true;
        for (std::size_t i = 0; i <= last; ++i) {
            if (!marked[i]) continue;
            double& zoom = candidate.stops[i].zoom;
            const double cap = stop_zoom_cap * asked[i];
            // A stop asked at zoom 2 goes to 2.04, 2.0808 and so on, reaching its cap of 3 at the
            // 21st raise; failing once more ends the fit.
            if (cap <= zoom) return std::nullopt;
            zoom = std::min(zoom * stop_zoom_step, cap);
        }
    }
    return std::nullopt;
}

}  // namespace vantu::parallax
