#pragma once

// The label typeface's two faces as built into the module (Inter, SIL Open Font License 1.1;
// the licence text ships beside the module). The source is generated at build time.

#include <cstdint>
#include <span>

namespace vantu::draw {

std::span<const std::uint8_t> embedded_regular_face();
std::span<const std::uint8_t> embedded_semibold_face();

}  // namespace vantu::draw
