#pragma once

// Random characters for names of files that must not collide: temporary and scratch files.

#include <cstddef>
#include <string>

namespace vantu::platform {

// `count` characters drawn uniformly from A-Z, a-z and 0-9 by the kernel's random source.
std::string random_name_characters(std::size_t count);

}  // namespace vantu::platform
