/*
 * Turns the film options, the tour timeline and the prepared scene's size into the camera path
 * that the fit later eases. Angles given in degrees leave in radians. The lead starts at 1.0, from
 * which the fit may reduce it.
 */
#include "parallax/film/film_camera_path.hpp"

#include <cmath>
#include <numbers>

#include "parallax/options/option_checks.hpp"
#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {

CameraPath film_camera_path(const FilmOptions& film, const std::vector<TourStop>& timeline,
                            const PreparedScene& prepared) {
    constexpr double radians_per_degree = std::numbers::pi / 180.0;
    const double width = static_cast<double>(prepared.width);
    const double height = static_cast<double>(prepared.height);
    CameraPath path;
    for (const TourStop& stop : timeline)
        path.stops.push_back(film_tour_stop(stop, prepared.width, prepared.height, prepared.scene));
    // Without a chosen focus the camera aims midway between the first and last pixel indices: a
    // width of 4001 gives x = 2000, a width of 4000 gives 1999.5.
    path.focus = film.focus ? std::array{film.focus->first, film.focus->second}
                            : std::array{(width - 1.0) / 2.0, (height - 1.0) / 2.0};
    path.dolly = film.dolly;
    const double truck_angle = film.truck_angle_deg * radians_per_degree;
    // The sine is negated, so a positive angle moves towards smaller y: a truck of 0.1 at 90
    // degrees becomes about (0, -0.1).
    path.truck = {film.truck * std::cos(truck_angle), -film.truck * std::sin(truck_angle)};
    path.zoom = film.zoom;
    path.zoom_end = film.zoom_end;
    path.lead = 1.0;
    path.pan = film.pan;
    path.rotate = {film.rotate_deg.first * radians_per_degree, film.rotate_deg.second * radians_per_degree};
    path.tour_glide = film.tour_glide;
    path.frame_size = {film.width, film.height};
    path.frame_count = frame_count(film_duration_seconds(film), film.fps);
    path.growth_limit = film.growth_limit;
    path.star_brightness_exponent = 0.5;
    path.fade_from = film.fade_from;
    path.start = film.start;
    path.tour_loop = film.tour_loop;
    path.easing = film.easing;
    path.quality = film.quality;
    return path;
}

}  // namespace vantu::parallax
