/*
 * Fills the metadata document from a live stack: shapes, options, calibration details, header
 * cards, paths and counts, but no samples. Paths are converted first, since they are the only part
 * that can fail. The rest is copied over, with absent images and layouts staying empty.
 */
#include "stacking/context/context_metadata_build.hpp"

#include "base/path_display.hpp"
#include "base/utf8.hpp"

namespace vantu::stacking {
namespace {

ImageMetadata image_metadata_of(const StackImage& image) {
    // The channel count is narrowed to 8 bits, so it must not exceed 255: 256 would be stored as
    // 0.
    return {image.width(), image.height(), static_cast<std::uint8_t>(image.channels())};
}

std::optional<ImageMetadata> optional_image_metadata(const std::optional<StackImage>& image) {
    if (!image) return std::nullopt;
    return image_metadata_of(*image);
}

std::optional<BayerMetadata> bayer_metadata_of(const std::optional<BayerLayout>& layout) {
    // A layout without a pattern counts as no layout, and its offsets are dropped.
    if (!layout || !layout->pattern) return std::nullopt;
    return BayerMetadata{std::string(fits::bayer_pattern_name(*layout->pattern)), layout->x_offset, layout->y_offset};
}

// The native bytes are kept unchanged or not at all; nothing is replaced or escaped.
std::optional<std::string> path_text(const std::filesystem::path& path) {
    if (!base::is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

}  // namespace

std::expected<ContextMetadata, std::string> build_context_metadata(const LiveStack& stack, std::uint32_t version) {
    ContextMetadata m;
    // Order and duplicates are kept, and the first path that is not valid text ends the build.
    for (const std::filesystem::path& path : stack.input_paths) {
        auto text = path_text(path);
        if (!text) return std::unexpected("input path " + base::display_path(path) + " is not valid UTF-8");
        m.input_paths.push_back(std::move(*text));
    }
    if (stack.reference_image_path) {
        m.reference_image_path = path_text(*stack.reference_image_path);
        // The stack has a path at this point, so an empty result can only mean invalid UTF-8.
        if (!m.reference_image_path)
            return std::unexpected("reference image path " + base::display_path(*stack.reference_image_path) +
                                   " is not valid UTF-8");
    }
    m.alignment_reference = optional_image_metadata(stack.external_reference);
    m.external_reference = stack.external_reference.has_value();
    m.schema_version = version;
    m.options = stack.options;
    const CalibrationSet& set = stack.calibration;
    m.calibration = {optional_image_metadata(set.bias),          set.bias_signature,
                     optional_image_metadata(set.dark_signal),   set.dark_exposure_seconds,
                     set.dark_scaling_safe,                      set.dark_signature,
                     bayer_metadata_of(set.dark_bayer),          optional_image_metadata(set.flat_response),
                     set.flat_signature,                         bayer_metadata_of(set.flat_bayer)};
    m.reference = image_metadata_of(stack.reference);
    // Of each card only keyword and value are kept, in header order.
    for (const fits::FitsCard& card : stack.reference_headers) m.reference_headers.push_back({card.keyword, card.value});
    m.reference_metadata = stack.reference_metadata;
    m.accepted_frames = stack.accepted_frames;
    m.rejected_frames = stack.rejected_frames;
    m.prepared_only = stack.input_mode == LiveInputMode::PreparedOnly;
    // One record with a warp is enough to set the flag; an empty ledger leaves it false.
    for (const AdmittedFrameRecord& record : stack.ledger) m.frame_warps = m.frame_warps || record.registration.warp;
    return m;
}

}  // namespace vantu::stacking
