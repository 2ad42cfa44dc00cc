#pragma once

// Whole-video tests of candidate camera paths and the searches built on them: a candidate
// passes when every one of its frames stays inside the image for every listed layer.

#include <optional>
#include <span>

#include "base/progress.hpp"
#include "parallax/camera/view_inside_image.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"
#include "platform/function_ref.hpp"

namespace vantu::parallax {

using CandidateMaker = platform::FunctionRef<CameraPath(double value)>;

// Polls `cancel` first (a stop does not pass), then tests the frames on the pool, stopping at
// the first that fails.
bool path_passes(const CameraPath& path, const Scene& scene, std::span<const EdgeCheck> checks, base::CancelPoll& cancel);

// The smallest passing value at or above `start`: `start` itself when it passes, else doubling
// up to 64 × max(start, 1) and 30 bisections; the cap when nothing passes.
double fit_scale_up(CandidateMaker candidate, double start, const Scene& scene, std::span<const EdgeCheck> checks,
                    base::CancelPoll& cancel);

// The largest passing fraction in [0, 1]: 1 when it passes, else 30 bisections (0 itself is
// never tested and is the answer when nothing passes).
double fit_fraction(CandidateMaker candidate, const Scene& scene, std::span<const EdgeCheck> checks,
                    base::CancelPoll& cancel);

// Raises the zoom of the tour stops whose frames fail, 2 % a round up to 1.5 × the zoom each
// asked; none when a stop at its cap still fails, after 400 rounds, or on a stop.
std::optional<CameraPath> tour_zoom_fit(const CameraPath& path, const Scene& scene, std::span<const EdgeCheck> checks,
                                        base::CancelPoll& cancel);

}  // namespace vantu::parallax
