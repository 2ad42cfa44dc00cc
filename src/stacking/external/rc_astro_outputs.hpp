#pragma once

// The files a successful tool run wrote: the requested output and its sidecars.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vantu::stacking {

struct RcAstroWrittenFiles {
    std::filesystem::path primary;
    std::vector<std::filesystem::path> sidecars;
};

// `primary` (absolute) must be an existing regular file, else the message "reported success
// but wrote no …". Sidecars are the outputs the tool reported, relative ones taken beside the
// primary, kept when they are existing regular files inside the primary's folder (links
// resolved), neither the primary nor repeated; without any, the first existing of
// "{stem}-stars.fits" and "{stem}-difference.fits" beside the primary.
std::expected<RcAstroWrittenFiles, std::string> collect_rc_astro_outputs(
    const std::filesystem::path& primary, const std::vector<std::string>& reported_outputs);

}  // namespace vantu::stacking
