/*
 * Builds the text that shows a light's value next to a master's, choosing the wording by which of
 * the two were recorded.
 */
#include "stacking/calibration_masters/field_mismatch.hpp"

#include "base/float_text.hpp"

namespace vantu::stacking {
namespace {

std::string with_unit(double value, std::string_view unit) { return base::format_shortest_plain(value) + std::string(unit); }

}  // namespace

std::string format_field_mismatch(std::string_view field, std::optional<double> light, std::optional<double> master,
                                  std::string_view unit) {
    const std::string name(field);
    // The unit follows the number without a space, so 30 with "s" reads "30s". The later branches
    // can rely on at least one value being absent.
    if (light && master) return name + " light=" + with_unit(*light, unit) + " master=" + with_unit(*master, unit);
    if (light) return name + " light=" + with_unit(*light, unit) + ", master did not record one";
    if (master) return name + " master=" + with_unit(*master, unit) + ", light did not record one";
    return "neither frame recorded " + name;
}

}  // namespace vantu::stacking
