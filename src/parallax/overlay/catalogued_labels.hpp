#pragma once

// Labels made from the object catalog for the objects an image shows, and from the user's own
// labels. The catalogued ones depend only on the prepared scene, so they are computed once
// for it and shared by every video filmed from it.

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "core/catalog/object_details.hpp"
#include "core/catalog/object_footprint.hpp"
#include "core/wcs/wcs.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/overlay/overlay_label.hpp"
#include "parallax/scene/prepared_scene.hpp"

namespace vantu::parallax {

using LabelList = std::vector<OverlayLabel>;

// The catalogued labels of the scene, largest object first; computed on the first call and
// then taken from the scene's cell (the first list stored wins when two filmings race).
std::expected<std::shared_ptr<const LabelList>, ParallaxError> label_catalogued_objects(const PreparedScene& scene);

// A user label: a user mark at its point, at the depth of the scene there, in `colour`.
OverlayLabel user_overlay_label(const Label& label, const Scene& scene, Rgb8 colour);

// A catalog ring in image pixels, shifted by `offset`; none when a point does not project or
// the ring is too short (a closed ring gets its first point repeated at its end).
std::optional<std::vector<ImagePointF>> project_outline_points(const core::catalog::OutlineRing& ring,
                                                               const core::Wcs& wcs, ImagePointF offset);

// A footprint query error as a parallax error with the query's own text.
ParallaxError parallax_error_from_catalog(const core::catalog::SkyQueryError& error);

}  // namespace vantu::parallax
