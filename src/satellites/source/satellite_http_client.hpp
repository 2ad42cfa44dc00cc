#pragma once

// The one configuration of every HTTP client of the satellite subsystem, and the service
// origins read from the environment (https origins, before the services' fixed paths).

#include <expected>
#include <string>

#include "download/http_client.hpp"

namespace vantu::satellites::source {

inline constexpr const char* satellite_user_agent = "vantu-satellites/0.18.0";

// User agent above, connect time-out 30 s, 120 s without data, the trust store of
// VANTU_CA_BUNDLE; the error is the cause text.
std::expected<download::HttpClient, std::string> build_satellite_http_client();

// VANTU_CELESTRAK_HOST, VANTU_SATELLITE_MIRROR_HOST and VANTU_SATCHECKER_HOST: a bad value is
// the cause text naming the variable.
std::expected<std::string, std::string> celestrak_origin();
std::expected<std::string, std::string> satellite_mirror_origin();
std::expected<std::string, std::string> satchecker_origin();

}  // namespace vantu::satellites::source
