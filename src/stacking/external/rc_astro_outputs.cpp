/*
 * Establishes which files a run left behind, starting from the requested output and then the paths
 * the tool reported. Each report is checked on disk and compared by its resolved path, which keeps
 * out repeats and files elsewhere. Only when no report survives are two conventional names tried.
 */
#include "stacking/external/rc_astro_outputs.hpp"

#include <algorithm>
#include <system_error>

#include "base/path_display.hpp"
#include "base/utf8.hpp"

namespace vantu::stacking {
namespace {

namespace fs = std::filesystem;

// An error, such as a missing file, counts as no regular file.
bool names_regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);  // follows links
}

// Whether `resolved` (links resolved) lies below `folder` (resolved too).
bool lies_inside(const fs::path& resolved, const fs::path& folder) {
    // Compares whole path components, not characters, so "/a/bc" does not lie inside "/a/b".
    auto inner = resolved.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++inner)
        if (inner == resolved.end() || *inner != *part) return false;
    // Something must remain after the folder's components; the folder itself is not inside itself.
    return inner != resolved.end();
}

}  // namespace

std::expected<RcAstroWrittenFiles, std::string> collect_rc_astro_outputs(
    const fs::path& primary, const std::vector<std::string>& reported_outputs) {
    if (!names_regular_file(primary)) return std::unexpected("reported success but wrote no " + base::display_path(primary));

    RcAstroWrittenFiles written{primary, {}};
    const fs::path folder = primary.parent_path();  // the primary is absolute, so it has one
    std::error_code error;
    // On failure this is empty, which the loop below tests for: an empty folder has no components
    // to compare, so lies_inside would accept every path.
    const fs::path resolved_folder = fs::canonical(folder, error);
    // Files are told apart by their resolved paths, so "./x" is no second copy of "x".
    std::vector<fs::path> resolved_kept{fs::canonical(primary, error)};
    for (const std::string& reported : reported_outputs) {
        // Joining with an absolute path replaces the left side, so both forms of report go through
        // the same checks.
        fs::path sidecar = folder / fs::path(reported);  // an absolute report stays as it is
        if (!names_regular_file(sidecar)) continue;
        std::error_code resolve_error;
        fs::path resolved = fs::canonical(sidecar, resolve_error);
        if (resolve_error || resolved_folder.empty() || !lies_inside(resolved, resolved_folder)) continue;
        if (std::find(resolved_kept.begin(), resolved_kept.end(), resolved) != resolved_kept.end()) continue;
        // The resolved path serves comparison only; the caller receives the path as joined, links
        // included.
        resolved_kept.push_back(std::move(resolved));
        written.sidecars.push_back(std::move(sidecar));
    }
    if (!written.sidecars.empty()) return written;

    const std::string stem = primary.stem().native();
    // Without a valid UTF-8 stem no conventional names are tried, and the primary is returned
    // alone.
    if (!base::is_valid_utf8(stem)) return written;
    for (const char* suffix : {"-stars.fits", "-difference.fits"}) {
        fs::path candidate = primary;
        // For "m31.fits" this tries "m31-stars.fits", then "m31-difference.fits".
        candidate.replace_filename(stem + suffix);
        if (names_regular_file(candidate)) {
            written.sidecars.push_back(std::move(candidate));
            break;
        }
    }
    return written;
}

}  // namespace vantu::stacking
