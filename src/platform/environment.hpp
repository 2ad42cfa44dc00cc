#pragma once

#include <optional>
#include <string>

namespace vantu::platform {

// The value of an environment variable, or none when it is unset (an empty value is a value).
std::optional<std::string> environment_value(const char* name);

}  // namespace vantu::platform
