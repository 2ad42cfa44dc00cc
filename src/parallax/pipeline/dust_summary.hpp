#pragma once

// The dust note: how thick the scene's dust is and how many stars it brings forward, told
// once per prepared scene and kept in its summary.

#include "base/progress.hpp"
#include "parallax/scene/prepared_scene.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// Without dust (no layer, or one without cells) nothing is written and no note is sent.
void summarize_dust(const Scene& scene, PreparationSummary& summary, base::ProgressSink* progress);

}  // namespace vantu::parallax
