/*
 * Explains a refused pair by collecting one line per differing field and joining the lines with ";
 * ". The first frame leads throughout: a field it lacks yields no line, and apart from rotation, a
 * field only it records is reported as missing from the second. Text and angle comparisons reuse
 * texts_agree and angle_gap, so these lines follow the same notion of equality as the matching
 * rules. When no line results, a general sentence stands in.
 */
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

// What the two frames are called in the lines.
struct FrameNames {
    // The defaults serve the light and master overloads. Views are enough because the names are
    // copied into the finished text during the call.
    std::string_view first = "light";
    std::string_view second = "master";
};

bool usable(const std::optional<double>& value) { return value && std::isfinite(*value); }

std::string joined(const std::vector<std::string>& lines, std::string_view when_none) {
    // Also guards the front() call below, which needs at least one line.
    if (lines.empty()) return std::string(when_none);
    std::string out = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) out += "; " + lines[i];
    return out;
}

std::string both_values(std::string_view label, const std::string& first, const std::string& second,
                        FrameNames names = {}) {
    return std::string(label) + " " + std::string(names.first) + "=" + first + " " + std::string(names.second) + "=" +
           second;
}

std::string first_only(std::string_view label, const std::string& first, FrameNames names = {}) {
    return std::string(label) + " " + std::string(names.first) + "=" + first + ", " + std::string(names.second) +
           " did not record one";
}

void add_text_line(std::vector<std::string>& lines, std::string_view label, const std::optional<std::string>& first,
                   const std::optional<std::string>& second, FrameNames names) {
    // Nothing to hold against the second frame when the first has no reading, even if the second
    // has one.
    if (!first) return;
    if (!second)
        lines.push_back(first_only(label, base::debug_text(*first), names));
    else if (!texts_agree(*first, *second))
        lines.push_back(both_values(label, base::debug_text(*first), base::debug_text(*second), names));
}

// Same three outcomes as for texts, but with exact equality: 100 against 100 adds nothing, 100
// against 200 shows both values, and 100 against nothing says the second did not record one.
void add_integer_line(std::vector<std::string>& lines, std::string_view label, const std::optional<std::int64_t>& first,
                      const std::optional<std::int64_t>& second, FrameNames names) {
    if (!first) return;
    if (!second)
        lines.push_back(first_only(label, std::to_string(*first), names));
    else if (*first != *second)
        lines.push_back(both_values(label, std::to_string(*first), std::to_string(*second), names));
}

std::string sensor_mismatch_lines(const FrameSignature& first, const FrameSignature& second, FrameNames names) {
    std::vector<std::string> lines;
    add_text_line(lines, "camera", first.camera, second.camera, names);
    add_integer_line(lines, "width", first.width, second.width, names);
    add_integer_line(lines, "height", first.height, second.height, names);
    add_integer_line(lines, "channels", first.channels, second.channels, names);
    add_integer_line(lines, "binning x", first.binning_x, second.binning_x, names);
    add_integer_line(lines, "binning y", first.binning_y, second.binning_y, names);
    add_integer_line(lines, "gain", first.gain, second.gain, names);
    add_integer_line(lines, "offset", first.offset, second.offset, names);
    add_integer_line(lines, "readout mode", first.readout_mode, second.readout_mode, names);
    add_text_line(lines, "Bayer pattern", first.bayer_pattern, second.bayer_pattern, names);
    // The fallback is reachable for a refused pair: two signatures that record neither camera nor
    // size are not identified as the same sensor, yet no field differs.
    return joined(lines, "the sensor signatures disagree");
}

std::string with_unit(double value, std::string_view unit) {
    return base::format_shortest_plain(value) + std::string(unit);
}

}  // namespace

std::string describe_signature_sensor_mismatch(const FrameSignature& light, const FrameSignature& master) {
    return sensor_mismatch_lines(light, master, FrameNames{});
}

std::string describe_signature_sensor_mismatch(const FrameSignature& first, const FrameSignature& second,
                                               std::string_view first_name, std::string_view second_name) {
    return sensor_mismatch_lines(first, second, FrameNames{first_name, second_name});
}

std::string describe_signature_optics_mismatch(const FrameSignature& light, const FrameSignature& master,
                                               const MatchTolerances& tolerances) {
    std::vector<std::string> lines;
    add_text_line(lines, "filter", light.filter, master.filter, FrameNames{});
    add_text_line(lines, "telescope", light.telescope, master.telescope, FrameNames{});

    // A light whose focal length is NaN or infinite gets no line, as if it had recorded none.
    if (usable(light.focal_length_mm)) {
        const double focal = *light.focal_length_mm;
        // Tests presence, not usability: a master that recorded a non-finite focal length goes to
        // the next branch, where its reading is shown beside the light's instead of being called
        // unrecorded.
        if (!master.focal_length_mm)
            lines.push_back(first_only("focal length", with_unit(focal, "mm")));
        else if (!usable(master.focal_length_mm) ||
                 !(tolerances.focal_length_mm >= std::fabs(focal - *master.focal_length_mm)))
            lines.push_back(both_values("focal length", with_unit(focal, "mm"), with_unit(*master.focal_length_mm, "mm")));
    }

    // Rotation needs a usable angle on both sides, so a missing one is never reported. Negating
    // ">=" rather than writing "<" makes a NaN tolerance produce a line, in step with the rule
    // that refuses such a pair.
    if (usable(light.rotation_deg) && usable(master.rotation_deg) &&
        !(tolerances.rotation_deg >= angle_gap(*light.rotation_deg, *master.rotation_deg))) {
        // Works out the gap to print. For 350 and 10 the difference of 340 exceeds 180 and folds
        // to 20, shown as "20.00 deg apart".
        double gap = std::fmod(std::fabs(*light.rotation_deg - *master.rotation_deg), 360.0);
        if (gap > 180.0) gap = 360.0 - gap;
        // Both numbers in the bracket are rounded to two decimals, so a gap of 2.004 against a
        // tolerance of 2 prints as 2.00 for each.
        lines.push_back(both_values("rotation", with_unit(*light.rotation_deg, "deg"),
                                    with_unit(*master.rotation_deg, "deg")) +
                        " (" + base::format_fixed(gap, 2) + " deg apart, tolerance " +
                        base::format_fixed(tolerances.rotation_deg, 2) + ")");
    }
    return joined(lines, "the optical signatures disagree");
}

}  // namespace vantu::calibration
