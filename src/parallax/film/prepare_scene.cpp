/*
 * Builds the prepared scene from the two images, then hands it with the film part of the options
 * to film_scene; a failed build returns its error before filming starts.
 */
#include "parallax/film/prepare_scene.hpp"

#include <memory>
#include <utility>

#include "parallax/film/film_scene.hpp"
#include "parallax/pipeline/scene_preparation.hpp"

namespace vantu::parallax {

std::expected<FilmPlan, ParallaxError> prepare_scene(image_io::RgbFloatImage starless, image_io::RgbFloatImage stars,
                                                     const core::Wcs& wcs, const ParallaxOptions& options,
                                                     base::ProgressSink* progress, base::CancelPoll& cancel) {
    auto prepared = build_prepared_scene(std::move(starless), std::move(stars), wcs, options, progress, cancel);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    // The scene moves into shared const ownership, so the finished plan can keep it.
    return film_scene(std::make_shared<const PreparedScene>(std::move(*prepared)), options.film, progress, cancel);
}

}  // namespace vantu::parallax
