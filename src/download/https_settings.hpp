#pragma once

// The network settings read from the environment when a client is built: service origins
// ("https://host" or "https://host:port", nothing more, before the services' fixed paths) and
// the trust store. A bad value is an error text naming the variable.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::download {

// The variable's value when set, else `fallback`.
std::expected<std::string, std::string> https_origin_setting(const char* variable, std::string_view fallback);

// VANTU_CA_BUNDLE: a readable PEM file that replaces the system trust store; none when unset.
std::expected<std::optional<std::string>, std::string> ca_bundle_setting();

// Whether `text` is an https origin as the settings take it.
bool is_https_origin(std::string_view text);

}  // namespace vantu::download
