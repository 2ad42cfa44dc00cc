/*
 * Copies the variable into a string of its own, so later changes to the environment leave the
 * result intact.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace vantu::platform {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace vantu::platform
