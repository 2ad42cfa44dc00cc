#pragma once

// The camera settings of one video and its tour stops as the camera uses them.

#include <array>
#include <cstdint>
#include <vector>

#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

// One timeline stop as numbers: angles in radians, the depth as a ratio to the background.
struct FilmedStop {
    double x = 0.0;
    double y = 0.0;
    double dolly = 0.0;
    double zoom = 1.0;
    double rotate = 0.0;
    double pan = 0.0;
    double travel = 0.0;
    double hold = 0.0;
    double spin = 0.0;
    double push = 0.0;
    double depth_ratio = 1.0;
};

struct CameraPath {
    std::vector<FilmedStop> stops;  // empty for a single camera move
    std::array<double, 2> focus{};
    double dolly = 0.0;
    std::array<double, 2> truck{};
    double zoom = 1.0;
    double zoom_end = 1.0;
    double lead = 1.0;
    double pan = 0.0;
    std::array<double, 2> rotate{};
    double tour_glide = 0.0;
    std::array<std::uint64_t, 2> frame_size{};
    std::uint64_t frame_count = 2;
    double growth_limit = 4.0;
    double star_brightness_exponent = 0.5;
    double fade_from = 6.0;
    FilmStart start = FilmStart::focus;
    bool tour_loop = false;
    Easing easing = Easing::in_out;
    Quality quality = Quality::standard;
};

}  // namespace vantu::parallax
