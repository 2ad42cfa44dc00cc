/*
 * Loads a local element file whole, checks that it is UTF-8 and hands it to the OMM JSON or the
 * TLE parser according to its first visible character. Parser errors pass through unchanged.
 */
#include "satellites/element_file.hpp"

#include <string>
#include <system_error>

#include "base/path_display.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/files/whole_file.hpp"
#include "satellites/omm_text_reader.hpp"
#include "satellites/tle_text_reader.hpp"

namespace vantu::satellites {

std::expected<SatelliteCatalog, SatelliteError> open_element_file(const std::filesystem::path& path) {
    const auto text = platform::read_whole_file(path);
    if (!text) {
        const bool missing = text.error() == std::errc::no_such_file_or_directory;
        return std::unexpected(SatelliteError{SatelliteError::Read{path, text.error().message(), missing}});
    }
    if (!base::is_valid_utf8(*text))
        return std::unexpected(SatelliteError{SatelliteError::Read{path, "stream did not contain valid UTF-8"}});
    const std::string source = base::display_path(path);
    // The trimmed view serves only to choose the parser; both parsers get the full text, with its
    // leading white space.
    const std::string_view start = base::trim_white_space(*text);
    if (start.starts_with('{') || start.starts_with('[')) return parse_omm_json(*text, source);
    return parse_tle_text(*text, source);
}

}  // namespace vantu::satellites
