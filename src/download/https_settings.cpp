/*
 * Tests text as a bare https origin by string checks alone, and reads settings through
 * platform::environment_value. An unset variable gives the fallback, unchecked, or no value. A set
 * one is returned unchanged when it passes its check, and otherwise becomes an error text that
 * quotes it.
 */
#include "download/https_settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "base/quoted_text.hpp"
#include "platform/environment.hpp"

namespace vantu::download {
namespace {

bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_ipv6_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool is_port(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is not a digit, so the end test turns away
    // "80x". The leading-zero test turns away "0" and "080", and a number too large for unsigned
    // sets error.
    return !text.empty() && text.front() != '0' && error == std::errc{} && end == text.data() + text.size() &&
           port <= 65535;
}

}  // namespace

bool is_https_origin(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) return false;
    std::string_view authority = text.substr(scheme.size());
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        if (!std::all_of(authority.begin() + 1, authority.begin() + close, is_ipv6_character)) return false;
        // Only a colon and a port may follow the bracket: "[::1]:8443" leaves ":8443" here, and
        // is_port sees "8443".
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && (!after.starts_with(':') || !is_port(after.substr(1)))) return false;
        return true;
    }
    // The split is at the first colon, so a second one lands in the port and fails there, as does
    // the empty port of "host:".
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!is_port(port)) return false;
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), is_host_character);
}

std::expected<std::string, std::string> https_origin_setting(const char* variable, std::string_view fallback) {
    const std::optional<std::string> value = platform::environment_value(variable);
    if (!value) return std::string(fallback);
    if (!is_https_origin(*value))
        return std::unexpected(std::string(variable) + " must be an https origin such as https://host or " +
                               "https://host:port; got " + base::quoted_text(*value));
    return *value;
}

std::expected<std::optional<std::string>, std::string> ca_bundle_setting() {
    std::optional<std::string> value = platform::environment_value("VANTU_CA_BUNDLE");
    if (!value) return std::optional<std::string>();
    if (value->empty() || access(value->c_str(), R_OK) != 0)
        return std::unexpected("VANTU_CA_BUNDLE must name a readable PEM file; got " + base::quoted_text(*value));
    return value;
}

}  // namespace vantu::download
