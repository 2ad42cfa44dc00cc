#pragma once

// The overlay of a filmed video: its labels and titles, and how opaque each is in every frame
// (decided once while filming by `plan_label_layout`, then only read by drawing).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "draw/text/font_face.hpp"
#include "parallax/overlay/overlay_label.hpp"

namespace vantu::parallax {

// One f32 value per label per frame, frame after frame.
struct PerFrameValues {
    std::size_t labels = 0;
    std::vector<float> values;  // frames × labels

    std::size_t frames() const { return labels == 0 ? 0 : values.size() / labels; }
    std::span<const float> frame(std::size_t k) const { return {values.data() + k * labels, labels}; }
    std::span<float> frame(std::size_t k) { return {values.data() + k * labels, labels}; }
};

// The titles shown in one frame: (stop index, opacity), in stop order.
using FrameTitles = std::vector<std::pair<std::uint64_t, float>>;

struct LabelPlan {
    draw::LabelFonts fonts;
    std::vector<OverlayLabel> labels{};           // user labels first, then catalogued ones
    std::vector<std::optional<std::string>> titles{};  // one per filmed tour stop
    std::vector<double> label_widths{};           // of each label's text at `text_size`
    PerFrameValues label_opacity{};
    PerFrameValues field_opacity{};               // in the frame's field list
    std::vector<FrameTitles> title_opacity{};     // per frame; empty when no titles show
    std::optional<std::string> watermark{};
    double overlay_density = 0.0;  // in [0, 1]
    double plate_scale = 0.0;      // arcseconds per image pixel
    double text_size = 14.0;       // T: max(min(frame side) / 42, 14)
    double line_width = 1.2;       // L: max(min(frame side) / 720, 1.2)
};

}  // namespace vantu::parallax
