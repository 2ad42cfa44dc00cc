/*
 * Turns the caller's loosely typed arguments into a complete set of detector options. A preset is
 * chosen first, by name or from the optics, then the two text settings are parsed, and the first
 * failure is returned before any options are built. Explicit arguments then override the preset or
 * the fixed defaults.
 */
#include "stars/measure/detector_options.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/quoted_text.hpp"

namespace vantu::stars {
namespace {

struct Preset {
    std::string_view name;
    std::uint64_t structure_layers;
    std::uint64_t min_star_box;
    std::uint64_t noise_reduction_radius;
};

// Pointers and references to these rows are handed out below, which is sound because they live as
// long as the program.
constexpr Preset widefield{"widefield", 3, 4, 4};
constexpr Preset standard{"standard", 4, 5, 4};
constexpr Preset longfocal{"longfocal", 5, 6, 0};

bool positive_finite(const std::optional<double>& value) { return value && std::isfinite(*value) && *value > 0.0; }

// The row the pixel scale in arcseconds per pixel picks.
const Preset& preset_for_scale(double focal_length_mm, double pixel_size_um) {
    // 206.265 is the 206265 arcseconds in a radian divided by the 1000 um in a mm. For example,
    // 3.76 um pixels give about 1.46 at 530 mm (widefield), 0.78 at 1000 mm (standard) and 0.39 at
    // 2000 mm (longfocal).
    const double scale = pixel_size_um * 206.265 / focal_length_mm;
    // Even positive finite inputs can overflow or underflow here; without this line infinity would
    // pick widefield and zero longfocal.
    if (std::isinf(scale) || scale == 0.0) return standard;
    if (scale >= 1.2) return widefield;
    if (scale <= 0.6) return longfocal;
    return standard;
}

std::expected<const Preset*, std::string> choose_preset(const DetectorArguments& arguments) {
    // A given name wins over the optics, and an unknown one is an error rather than a fall back to
    // standard.
    if (arguments.preset) {
        for (const Preset* preset : {&widefield, &standard, &longfocal})
            if (*arguments.preset == preset->name) return preset;
        return std::unexpected("unknown preset " + base::quoted_text(*arguments.preset) +
                               " (widefield, standard, longfocal)");
    }
    // Both values must be usable; a missing, zero, negative or non-finite one leads to standard
    // without an error.
    if (positive_finite(arguments.focal_length_mm) && positive_finite(arguments.pixel_size_um))
        return &preset_for_scale(*arguments.focal_length_mm, *arguments.pixel_size_um);
    return &standard;
}

std::expected<std::optional<PsfModel>, std::string> parse_psf_type(const std::string& text) {
    // This is a success holding an empty optional, so that no model stays distinct from a bad
    // text.
    if (text == "none") return std::optional<PsfModel>();
    if (text == "gaussian") return PsfModel::gaussian;
    if (text == "moffat4") return PsfModel::moffat4;
    return std::unexpected("unknown psf_type " + base::quoted_text(text) + " (none, gaussian, moffat4)");
}

std::expected<StructureRemoval, std::string> parse_structure_removal(const std::optional<std::string>& text) {
    if (!text || *text == "filtered") return StructureRemoval::filtered;
    if (*text == "atrous") return StructureRemoval::atrous;
    return std::unexpected("unknown structure_removal " + base::quoted_text(*text) + " (filtered, atrous)");
}

}  // namespace

std::expected<MeasuredStarDetectorOptions, std::string> resolve_detector_options(const DetectorArguments& arguments) {
    const auto preset = choose_preset(arguments);
    if (!preset) return std::unexpected(preset.error());
    const auto psf_type = parse_psf_type(arguments.psf_type);
    if (!psf_type) return std::unexpected(psf_type.error());
    const auto structure_removal = parse_structure_removal(arguments.structure_removal);
    if (!structure_removal) return std::unexpected(structure_removal.error());

    MeasuredStarDetectorOptions options;
    options.structure_layers = (*preset)->structure_layers;
    options.min_star_box = (*preset)->min_star_box;
    // An explicit 0 is kept, so a caller can turn the reduction off under a preset that has it on.
    options.noise_reduction_radius = arguments.noise_reduction_radius.value_or((*preset)->noise_reduction_radius);
    // Zero is raised to 1, which means no binning.
    options.detection_binning = std::max<std::uint64_t>(arguments.detection_binning.value_or(1), 1);
    options.sensitivity = arguments.sensitivity.value_or(10.0);
    options.keep_saturated = arguments.keep_saturated.value_or(false);
    options.psf_type = *psf_type;
    options.structure_removal = *structure_removal;
    return options;
}

}  // namespace vantu::stars
