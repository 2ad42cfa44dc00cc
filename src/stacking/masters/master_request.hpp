#pragma once

// What a master build is asked to do, and the records of its inputs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.hpp"
#include "stacking/calibration_masters/master_set_validation.hpp"
#include "stacking/cfa_impulse_filter.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

enum class MasterKind { Bias, Dark, Flat };

// "bias", "dark" or "flat".
inline std::string_view master_kind_name(MasterKind kind) {
    switch (kind) {
        case MasterKind::Bias: return "bias";
        case MasterKind::Dark: return "dark";
        case MasterKind::Flat: return "flat";
    }
    return {};
}

// Masks the stars and saturated regions of sky flats before they are integrated.
struct FlatStarMaskOptions {
    std::optional<float> saturation_ceiling;  // raw ceiling; absent: read from the header
    std::uint64_t required_coverage = 0;      // unmasked inputs every output sample needs, at least 2
    float detection_sigma = 0;                // star detection threshold in noise sigmas
    float halo_radius_multiplier = 0;         // at least 1
    float minimum_radius = 0;                 // raw pixels, at least 1
};

// The steps a build reports progress for.
enum class MasterStage : std::uint8_t {
    Reading = 0,        // inputs read and prepared
    Reaccumulating = 1, // statistics rebuilt after dark level screening
    LeaveOneOut = 2,    // the integration pass of bias and dark masters
    FlatTiles = 3,      // flat integration, tile by tile
};

using MasterProgress = std::function<void(std::uint64_t done, std::uint64_t total, MasterStage stage)>;

struct MasterBuildRequest {
    std::optional<double> exposure_seconds;  // replaces every input's exposure
    std::optional<MasterDarkEntry> dark;     // the dark-flat of a flat master
    std::optional<StackImage> bias;
    std::optional<float> dark_level_screening;  // sigma limit of stray-light screening (darks)
    std::optional<FlatStarMaskOptions> star_mask;  // flats only
    float sigma_low = 3.0f;
    float sigma_high = 3.0f;
    base::CancelPoll* cancel = nullptr;  // none: never cancelled
    MasterProgress progress;             // may be empty
    std::optional<ImpulseFilterOptions> impulse_filter;  // applied to the finished master
};

struct RejectedMasterInput {
    std::filesystem::path path;
    std::string reason;
};

struct MasterInputStatistics {
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
    std::uint64_t masked = 0;
};

// True when the request's poll asks to stop.
inline bool cancel_requested(const MasterBuildRequest& request) {
    return request.cancel != nullptr && request.cancel->should_stop();
}

inline void report_master_progress(const MasterBuildRequest& request, std::uint64_t done, std::uint64_t total,
                                   MasterStage stage) {
    if (request.progress) request.progress(done, total, stage);
}

}  // namespace vantu::stacking
