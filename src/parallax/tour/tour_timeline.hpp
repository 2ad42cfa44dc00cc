#pragma once

// A tour as filmed: the timeline of stops (a looping tour closes back at its first stop's
// framing), each stop as the camera's numbers, and when the camera arrives and leaves.

#include <cstdint>
#include <utility>
#include <vector>

#include "parallax/options/parallax_options.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

std::vector<TourStop> build_tour_timeline(const FilmOptions& film);

FilmedStop film_tour_stop(const TourStop& stop, std::uint64_t image_width, std::uint64_t image_height,
                          const Scene& scene);

// The distance of the first plane whose mask holds the pixel at (x, y) at 0.5 or more, else the
// background's.
double depth_at_pixel(const Scene& scene, double x, double y);

// (arrive, leave) in seconds per stop; negative travel or hold counts as 0.
std::vector<std::pair<double, double>> stop_times(const std::vector<FilmedStop>& stops);

// round(duration × fps) with halves away from zero, 0 below zero, then at least 2.
std::uint64_t frame_count(double duration_seconds, std::uint32_t fps);

}  // namespace vantu::parallax
