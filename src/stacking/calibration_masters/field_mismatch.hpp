#pragma once

// One field of a light and a master written side by side for mismatch messages.

#include <optional>
#include <string>
#include <string_view>

namespace vantu::stacking {

// "exposure light=30s master=60s", "… light=30s, master did not record one", "… master=60s,
// light did not record one" or "neither frame recorded exposure"; values in their shortest
// exact decimal form, never with an exponent.
std::string format_field_mismatch(std::string_view field, std::optional<double> light, std::optional<double> master,
                                  std::string_view unit);

}  // namespace vantu::stacking
