#pragma once

// The camera path a film asks for, before the fit: the options' camera settings and the
// timeline's stops as the camera uses them.

#include <vector>

#include "parallax/options/parallax_options.hpp"
#include "parallax/scene/prepared_scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

CameraPath film_camera_path(const FilmOptions& film, const std::vector<TourStop>& timeline,
                            const PreparedScene& prepared);

}  // namespace vantu::parallax
