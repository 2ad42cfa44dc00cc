#pragma once

// The frame -> reference similarity found by star matching:
//   x_ref = scale * (cos(rotation) * x - sin(rotation) * y) + translation_x
//   y_ref = scale * (sin(rotation) * x + cos(rotation) * y) + translation_y

#include <cmath>
#include <string_view>

namespace vantu::stacking {

struct SimilarityTransform {
    double scale = 1.0;
    double rotation = 0.0;  // radians
    double translation_x = 0.0;
    double translation_y = 0.0;

    bool is_valid() const {
        return std::isfinite(scale) && scale > 0.0 && std::isfinite(rotation) && std::isfinite(translation_x) &&
               std::isfinite(translation_y);
    }
};

inline constexpr std::string_view invalid_similarity_text = "resampling transform must be finite with a positive scale";

}  // namespace vantu::stacking
