/*
 * Turns the stops' times into the titles shown in each frame. Every titled stop gets a window of
 * time, widened into the travel before and after it, and each frame's time is tested against the
 * windows. In a looping tour of two or more stops, the last is folded into the first, whose window
 * spans the seam.
 */
#include "parallax/overlay/title_windows.hpp"

#include <algorithm>
#include <cstddef>

namespace vantu::parallax {
namespace {

double smoothstep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

// Full opacity inside [start, end], fading over up to 0.8 s at both ends.
struct TitleWindow {
    double start;
    double end;

    double opacity(double t) const {
        // At most a third of the window, so both fades fit: 1.5 s gives 0.5 s. The tiny floor
        // avoids dividing by zero.
        const double fade = std::clamp((end - start) / 3.0, 1e-9, 0.8);
        return std::min(smoothstep((end - t) / fade), smoothstep((t - start) / fade));
    }
};

}  // namespace

std::vector<FrameTitles> plan_title_opacity(const std::vector<std::optional<std::string>>& titles,
                                            const std::vector<std::pair<double, double>>& stop_times,
                                            std::uint64_t frame_count, bool tour_loop) {
    const std::size_t m = stop_times.size();
    // This also catches an empty list, which `stop_times.back()` below could not take.
    if (titles.size() != m || std::none_of(titles.begin(), titles.end(), [](const auto& t) { return t.has_value(); }))
        return {};
    const bool seam = tour_loop && m >= 2;
    const double t_end = stop_times.back().second;
    const auto arrive = [&](std::size_t i) { return stop_times[i].first; };
    const auto leave = [&](std::size_t i) { return stop_times[i].second; };
    // At most a third of the travel time, so neighbouring windows cannot overlap: 0.9 s gives 0.3
    // s, 6 s gives 0.5 s.
    const auto lead_in = [&](std::size_t i) { return i == 0 ? 0.0 : std::min((arrive(i) - leave(i - 1)) / 3.0, 0.5); };
    const auto lead_out = [&](std::size_t i) {
        return i + 1 == m ? 0.0 : std::min((arrive(i + 1) - leave(i)) / 3.0, 0.5);
    };
    // The stop whose title the looping tour's first stop carries: its own, else the closing one's.
    const bool seam_titled = seam && (titles[0] || titles[m - 1]);
    const std::size_t seam_title = seam && !titles[0] ? m - 1 : 0;
    const double n = static_cast<double>(frame_count);
    std::vector<FrameTitles> frames(frame_count);
    for (std::uint64_t k = 0; k < frame_count; ++k) {
        const double kk = static_cast<double>(k);
        // A loop divides by n because frame n would be frame 0 again; otherwise the last frame
        // lands on `t_end`.
        const double t = seam ? kk / n * t_end : frame_count <= 1 ? 0.0 : kk / (n - 1.0) * t_end;
        for (std::size_t i = 0; i < m; ++i) {
            double opacity;
            std::size_t index = i;
            if (seam && i == m - 1) continue;
            if (seam && i == 0) {
                if (!seam_titled) continue;
                const TitleWindow window{arrive(m - 1) - lead_in(m - 1) - t_end, leave(0) + lead_out(0)};
                // The window starts before zero, so closing frames are tested one tour earlier:
                // with a 20 s tour, t = 19 counts as −1.
                opacity = std::max(window.opacity(t), window.opacity(t - t_end));
                index = seam_title;
            } else {
                if (!titles[i]) continue;
                opacity = TitleWindow{arrive(i) - lead_in(i), leave(i) + lead_out(i)}.opacity(t);
            }
            if (opacity >= 1.0 / 255.0) frames[k].emplace_back(index, static_cast<float>(opacity));
        }
    }
    return frames;
}

}  // namespace vantu::parallax
