#include "parallax/options/place_check.hpp"

#include "base/float_text.hpp"
#include "base/restrict_false_positive.hpp"

namespace vantu::parallax {

std::string point_text(const ImagePoint& point) {
    VANTU_NO_FALSE_RESTRICT_WARNING(return "(" + base::format_shortest_debug(point.first) + ", " +
                                           base::format_shortest_debug(point.second) + ")";)
}

std::string image_size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool point_inside_image(const ImagePoint& point, std::uint64_t width, std::uint64_t height) {
    return point.first >= 0.0 && point.first < static_cast<double>(width) && point.second >= 0.0 &&
           point.second < static_cast<double>(height);
}

std::expected<void, ParallaxError> check_places_inside_image(const FilmOptions& film, std::uint64_t width,
                                                             std::uint64_t height) {
    if (film.focus && !point_inside_image(*film.focus, width, height))
        return std::unexpected(ParallaxError::message(
            "the focus point " + point_text(*film.focus) + " is outside the " + image_size_text(width, height) + " image"));
    for (std::size_t i = 0; i < film.tour.size(); ++i) {
        const auto& place = film.tour[i].place;
        if (place && !point_inside_image(*place, width, height))
            return std::unexpected(ParallaxError::message("tour stop " + std::to_string(i + 1) + "'s place " + point_text(*place) + " is outside the " +
                image_size_text(width, height) + " image"));
    }
    return {};
}

}  // namespace vantu::parallax
