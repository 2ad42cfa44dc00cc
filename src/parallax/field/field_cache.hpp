#pragma once

// The CSV answer caches of the online star distances: their folder, their file names, the
// trust check of a cached answer and the write that readers never see half done.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "parallax/field/field_star_distances.hpp"

namespace vantu::parallax {

// The parent of the default catalog folder (the folder itself without one) + "gaia-fields".
std::filesystem::path default_gaia_cache_dir();

// "gaia-dr3-distances-{ra}{±dec}-r{radius}-g{max_mag}.csv", four decimals each, the magnitude
// in its shortest form.
std::string gaia_field_file_name(const SkyCone& cone, float max_mag);
// The same with "gaia-dr3-distances-cone-".
std::string gaia_cone_file_name(const SkyCone& cone, float max_mag);
// "hipparcos-pm-{ra}{±dec}-r{radius}.csv".
std::string hipparcos_file_name(const SkyCone& cone);

// The file's text when it reads as UTF-8; nothing for a file that cannot be read.
std::optional<std::string> read_cache_text(const std::filesystem::path& path);

// Publishes the text whole under `path` through a fresh temporary file, synced and renamed;
// a failure leaves the old file (or none) and is ignored: the answer is only not cached.
void write_cache_text(const std::filesystem::path& path, std::string_view text);

}  // namespace vantu::parallax
