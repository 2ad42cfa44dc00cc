#pragma once

// What scene preparation leaves behind: the scene, the figures of how it was made, and what
// filming needs besides. Built once, then shared read-only by every video filmed from it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/shared_once_cell.hpp"
#include "core/wcs/wcs.hpp"
#include "parallax/overlay/overlay_label.hpp"
#include "parallax/scene/fit_report.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

struct LiftedGalaxyEntry {
    std::string name;
    PixelEllipse ellipse;  // as catalogued
    double x = 0.0;        // centre of the lifted galaxy's scene star
    double y = 0.0;
    double distance_pc = 0.0;
};

struct PlaneDescription {
    std::string name;
    std::string basis;
    std::optional<std::string> catalog_name;
    double distance_pc = 0.0;
    double coverage = 0.0;  // mask sum over width × height, a fraction
    bool has_transmission = false;
};

struct PreparationSummary {
    std::string background_basis;
    std::vector<std::string> galaxies_lifted;
    std::vector<PlaneDescription> planes;
    FitReport fit;  // filled by filming in each video's own copy
    std::size_t detected_stars = 0;
    std::size_t gaia_stars = 0;
    std::size_t hipparcos_stars = 0;
    std::size_t gaia_matches = 0;
    std::size_t with_distance = 0;
    double background_distance_pc = 0.0;
    std::pair<double, double> background_focus{};
    double unmatched_distance_pc = 0.0;
    std::size_t flying_stars = 0;
    std::size_t stars_before_dust = 0;
    std::size_t labelled_objects = 0;
    std::optional<std::pair<float, float>> dust_transmission;  // (median, thickest)
    bool dust_from_map = false;
};

struct PreparedScene {
    std::vector<LiftedGalaxyEntry> lifted_galaxies;
    PreparationSummary summary;
    core::Wcs wcs;
    std::optional<std::filesystem::path> objects;
    Scene scene;
    std::shared_ptr<const DustLayer> dust;  // refined from the star counts, when built
    std::size_t width = 0;
    std::size_t height = 0;
    // The catalogued labels, filled by the first filming that labels objects.
    mutable base::SharedOnceCell<std::vector<OverlayLabel>> catalogued_labels;
};

}  // namespace vantu::parallax
