#include "core/catalog/data_file_config.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "base/utf8.hpp"

namespace vantu::core::catalog {
namespace {

// Code point of the valid UTF-8 sequence of `length` bytes at text[at].
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    if (length == 1) return byte(0);
    char32_t value = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
    return value;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Trims white space at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = base::utf8_sequence_length(text, 0);
        if (!is_white_space(code_point_at(text, 0, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(code_point_at(text, start, text.size() - start))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string_view strip_double_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::filesystem::path> configured_data_path(const std::filesystem::path& dir,
                                                          std::string_view key) {
    const auto text = read_text_file(dir / "vantu.toml");
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim_white_space(line.substr(0, equals)) != key) continue;
        const std::filesystem::path value(strip_double_quotes(trim_white_space(line.substr(equals + 1))));
        std::error_code error;
        if (std::filesystem::exists(value, error)) return value;
    }
    return std::nullopt;
}

}  // namespace vantu::core::catalog
