/*
 * Scans the settings file line by line for one key and returns the first value that exists on
 * disk. Nothing is cached, so each call reads the file again.
 */
#include "core/catalog/data_file_config.hpp"

#include <string>
#include <system_error>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/files/whole_file.hpp"

namespace vantu::core::catalog {
namespace {

// Strips each end on its own, so unpaired or repeated quotes go too: ""a" becomes a.
std::string_view strip_double_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::filesystem::path> configured_data_path(const std::filesystem::path& dir,
                                                          std::string_view key) {
    const auto text = platform::read_whole_file(dir / "vantu.toml");
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // A last line without a newline empties the rest, which ends the loop.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Splitting at the first equals sign lets a value contain more of them: k = a=b gives a=b.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (base::trim_white_space(line.substr(0, equals)) != key) continue;
        const std::filesystem::path value(strip_double_quotes(base::trim_white_space(line.substr(equals + 1))));
        // With the error_code overload a failed lookup counts as absent, and the scan goes on to
        // later lines with the same key.
        std::error_code error;
        if (std::filesystem::exists(value, error)) return value;
    }
    return std::nullopt;
}

}  // namespace vantu::core::catalog
