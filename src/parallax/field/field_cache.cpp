/*
 * Names, reads and writes the cached answers for sky cones. The file name carries the cone and,
 * for Gaia, the magnitude limit, so a different request looks for a different file. Reading and
 * writing report no errors: a failed read looks like a missing entry, and a failed write returns
 * quietly.
 */
#include "parallax/field/field_cache.hpp"

#include <cstddef>
#include <span>

#include "base/files/atomic_file.hpp"
#include "base/float_text.hpp"
#include "base/utf8.hpp"
#include "core/catalog/data_file_locate.hpp"
#include "platform/files/whole_file.hpp"

namespace vantu::parallax {
namespace {

// The signed declination follows the right ascension with no separator, as in
// 10.5000-3.2500-r1.0000. Cones that agree to four decimals share one file.
std::string cone_fields(const SkyCone& cone) {
    return base::format_fixed(cone.ra, 4) + base::format_fixed(cone.dec, 4, true) + "-r" +
           base::format_fixed(cone.radius, 4);
}

}  // namespace

std::filesystem::path default_gaia_cache_dir() {
    const std::filesystem::path catalogs = core::catalog::default_catalog_dir();
    const std::filesystem::path parent = catalogs.parent_path();
    return (parent.empty() ? catalogs : parent) / "gaia-fields";
}

std::string gaia_field_file_name(const SkyCone& cone, float max_mag) {
    return "gaia-dr3-distances-" + cone_fields(cone) + "-g" + base::format_shortest_plain_f32(max_mag) + ".csv";
}

std::string gaia_cone_file_name(const SkyCone& cone, float max_mag) {
    return "gaia-dr3-distances-cone-" + cone_fields(cone) + "-g" + base::format_shortest_plain_f32(max_mag) + ".csv";
}

std::string hipparcos_file_name(const SkyCone& cone) { return "hipparcos-pm-" + cone_fields(cone) + ".csv"; }

std::optional<std::string> read_cache_text(const std::filesystem::path& path) {
    auto text = platform::read_whole_file(path);
    // Bytes that are not valid UTF-8 count as no cached answer, just like an unreadable file.
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

void write_cache_text(const std::filesystem::path& path, std::string_view text) {
    auto file = base::AtomicFile::create(path);
    if (!file) return;
    // A failed write returns before the commit, so partial text is not published.
    if (!file->write(std::as_bytes(std::span(text.data(), text.size())))) return;
    (void)file->commit();
}

}  // namespace vantu::parallax
