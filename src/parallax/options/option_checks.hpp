#pragma once

// The checks that refuse a parallax video's options before any work, first failure wins.
// Each returns the message the user reads (a message ParallaxError); none changes anything.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

std::expected<void, ParallaxError> validate_scene_options(const SceneOptions& options);
std::expected<void, std::string> check_dust_map(const DustMap& map);
std::expected<void, std::string> check_plane_mask(const DepthPlaneSpec& spec);

std::expected<void, ParallaxError> validate_film_options(const FilmOptions& film);
std::expected<void, std::string> check_frame_size(std::uint64_t width, std::uint64_t height);
std::expected<void, std::string> check_auto_tour(const AutoTour& auto_tour);

// The video's length in seconds: `seconds` without a tour, else the first filmed stop's hold
// plus every later stop's travel and hold (a looping tour's closing stop included).
double film_duration_seconds(const FilmOptions& film);

// Whether `word` is one of the pieces of `text` split at runs of Unicode white space.
bool contains_whitespace_word(std::string_view text, std::string_view word);

}  // namespace vantu::parallax
