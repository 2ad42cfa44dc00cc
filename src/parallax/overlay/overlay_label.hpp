#pragma once

// One label over a parallax video: what is drawn round its anchor, its text and colour, and
// where the anchor sits in the scene.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/catalog/catalog_object.hpp"
#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

struct ImagePointF {
    double x = 0.0;
    double y = 0.0;
};

// The variants' order is the shape's fixed tag: circle 0, ellipse 1, outline 2, star mark 3,
// user mark 4. Sizes are in image pixels.
struct CircleShape {
    double radius = 0.0;
};
struct EllipseShape {
    double angle_deg = 0.0;  // of the major axis from the image x axis
    double a = 0.0;
    double b = 0.0;
};
struct OutlineShape {
    std::vector<std::vector<ImagePointF>> rings;  // a closed ring repeats its first point at its end
};
struct StarMarkShape {};
struct UserMarkShape {
    double radius = 0.0;  // 0 when the user gave none
};
using LabelShape = std::variant<CircleShape, EllipseShape, OutlineShape, StarMarkShape, UserMarkShape>;

struct OverlayLabel {
    LabelShape shape;
    std::string text;
    std::optional<core::catalog::CatalogObject> object;  // absent for user labels
    double x = 0.0;  // anchor, image pixels
    double y = 0.0;
    double distance = 0.0;  // parsecs
    double major = 0.0;     // semi-axes in image pixels; 0 for stars and user labels
    double minor = 0.0;
    bool on_star = false;  // fades with its star
    Rgb8 colour;
};

}  // namespace vantu::parallax
