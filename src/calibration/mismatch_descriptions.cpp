#include "calibration/mismatch_descriptions.hpp"

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "base/float_text.hpp"
#include "base/quoted_text.hpp"
#include "calibration/matching_rules.hpp"

namespace vantu::calibration {
namespace {

constexpr std::string_view master_lacks_it = ", master did not record one";

bool usable(const std::optional<double>& value) { return value && std::isfinite(*value); }

std::string joined(const std::vector<std::string>& lines, std::string_view when_none) {
    if (lines.empty()) return std::string(when_none);
    std::string out = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) out += "; " + lines[i];
    return out;
}

std::string both_values(std::string_view label, const std::string& light, const std::string& master) {
    return std::string(label) + " light=" + light + " master=" + master;
}

std::string light_only(std::string_view label, const std::string& light) {
    return std::string(label) + " light=" + light + std::string(master_lacks_it);
}

void add_text_line(std::vector<std::string>& lines, std::string_view label, const std::optional<std::string>& light,
                   const std::optional<std::string>& master) {
    if (!light) return;
    if (!master)
        lines.push_back(light_only(label, base::debug_text(*light)));
    else if (!texts_agree(*light, *master))
        lines.push_back(both_values(label, base::debug_text(*light), base::debug_text(*master)));
}

void add_integer_line(std::vector<std::string>& lines, std::string_view label, const std::optional<std::int64_t>& light,
                      const std::optional<std::int64_t>& master) {
    if (!light) return;
    if (!master)
        lines.push_back(light_only(label, std::to_string(*light)));
    else if (*light != *master)
        lines.push_back(both_values(label, std::to_string(*light), std::to_string(*master)));
}

std::string with_unit(double value, std::string_view unit) {
    return base::format_shortest_plain(value) + std::string(unit);
}

}  // namespace

std::string describe_signature_sensor_mismatch(const FrameSignature& light, const FrameSignature& master) {
    std::vector<std::string> lines;
    add_text_line(lines, "camera", light.camera, master.camera);
    add_integer_line(lines, "width", light.width, master.width);
    add_integer_line(lines, "height", light.height, master.height);
    add_integer_line(lines, "channels", light.channels, master.channels);
    add_integer_line(lines, "binning x", light.binning_x, master.binning_x);
    add_integer_line(lines, "binning y", light.binning_y, master.binning_y);
    add_integer_line(lines, "gain", light.gain, master.gain);
    add_integer_line(lines, "offset", light.offset, master.offset);
    add_integer_line(lines, "readout mode", light.readout_mode, master.readout_mode);
    add_text_line(lines, "Bayer pattern", light.bayer_pattern, master.bayer_pattern);
    return joined(lines, "the sensor signatures disagree");
}

std::string describe_signature_optics_mismatch(const FrameSignature& light, const FrameSignature& master,
                                               const MatchTolerances& tolerances) {
    std::vector<std::string> lines;
    add_text_line(lines, "filter", light.filter, master.filter);
    add_text_line(lines, "telescope", light.telescope, master.telescope);

    if (usable(light.focal_length_mm)) {
        const double focal = *light.focal_length_mm;
        if (!master.focal_length_mm)
            lines.push_back(light_only("focal length", with_unit(focal, "mm")));
        else if (!usable(master.focal_length_mm) ||
                 !(tolerances.focal_length_mm >= std::fabs(focal - *master.focal_length_mm)))
            lines.push_back(both_values("focal length", with_unit(focal, "mm"), with_unit(*master.focal_length_mm, "mm")));
    }

    if (usable(light.rotation_deg) && usable(master.rotation_deg) &&
        !(tolerances.rotation_deg >= angle_gap(*light.rotation_deg, *master.rotation_deg))) {
        double gap = std::fmod(std::fabs(*light.rotation_deg - *master.rotation_deg), 360.0);
        if (gap > 180.0) gap = 360.0 - gap;
        lines.push_back(both_values("rotation", with_unit(*light.rotation_deg, "deg"),
                                    with_unit(*master.rotation_deg, "deg")) +
                        " (" + base::format_fixed(gap, 2) + " deg apart, tolerance " +
                        base::format_fixed(tolerances.rotation_deg, 2) + ")");
    }
    return joined(lines, "the optical signatures disagree");
}

}  // namespace vantu::calibration
