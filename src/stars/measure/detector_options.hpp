#pragma once

// The options of the measured-star detector, their three presets and the rule that resolves
// the caller's arguments into them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "stars/psf/psf_model.hpp"

namespace vantu::stars {

enum class StructureRemoval { filtered, atrous };

// Sizes and radii are in pixels of the frame the measurement pass runs on (binned or not).
struct MeasuredStarDetectorOptions {
    std::uint64_t noise_reduction_radius = 4;  // 0 turns the noise reduction off
    std::uint64_t detection_binning = 1;
    std::uint64_t structure_layers = 4;
    double background_kappa = 4.0;
    std::uint64_t min_star_box = 5;
    std::uint64_t max_star_box = 150;
    double sensitivity = 10.0;
    double flatness_limit = 0.75;
    double min_fill = 0.5;
    std::uint64_t background_margin = 3;
    double max_centroid_offset = 0.3;
    double saturation_level = 64879.65;  // 0.99 * 65535
    double min_hfr = 1.5;
    std::optional<PsfModel> psf_type = PsfModel::moffat4;
    StructureRemoval structure_removal = StructureRemoval::filtered;
    bool keep_saturated = false;
};

// What the caller gave; absent fields take the preset's or the fixed defaults.
struct DetectorArguments {
    std::optional<std::string> preset;
    std::optional<double> focal_length_mm;
    std::optional<double> pixel_size_um;
    std::string psf_type = "moffat4";
    std::optional<std::string> structure_removal;
    std::optional<std::uint64_t> detection_binning;
    std::optional<bool> keep_saturated;
    std::optional<std::uint64_t> noise_reduction_radius;
    std::optional<double> sensitivity;
};

// The first bad text, in the order preset, psf_type, structure_removal, is the error.
std::expected<MeasuredStarDetectorOptions, std::string> resolve_detector_options(const DetectorArguments& arguments);

}  // namespace vantu::stars
