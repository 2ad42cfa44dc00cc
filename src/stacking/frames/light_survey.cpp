/*
 * Gathers metadata from the headers of the lights and compares it with that of a reference light.
 * The kind of each path selects the FITS or the XISF reader, and both paths end in
 * read_frame_metadata, so the later comparison need not know the format. Results keep the order of
 * the input paths, which lets lights_set_aside identify the reference by its index alone. A failed
 * read ends the survey, while a mismatch is only reported as a rejection for that one light.
 */
#include "stacking/frames/light_survey.hpp"

#include <string>

#include "base/quoted_text.hpp"
#include "calibration/matching_rules.hpp"
#include "image_io/astro_image.hpp"
#include "image_io/image_kind.hpp"
#include "xisf/xisf_reader.hpp"

namespace vantu::stacking {
namespace {

std::string by(std::int64_t x, std::int64_t y) { return std::to_string(x) + "×" + std::to_string(y); }

// The separator goes in only when something is already there, so a single mismatch reads without a
// leading "; ".
void add(std::string& text, const std::string& part) { text += (text.empty() ? "" : "; ") + part; }

// The guard for each comparison below: a value missing on either side counts as no difference, and
// the dereferences after it depend on it.
template <class T>
bool both_recorded(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() && b.has_value();
}

std::expected<FrameMetadata, StackError> survey_fits_light(const std::filesystem::path& path) {
    auto header = image_io::read_fits_file_header(path);
    if (!header) return std::unexpected(StackError::fits_read(path, std::move(header).error()));
    const fits::ImageSpec& spec = header->spec;
    // Any count but 3 is surveyed as one channel, 2 included; source_frame_from_image is what
    // refuses a two-plane image.
    const std::size_t channels = spec.planes == 3 ? 3 : 1;
    // No fallbacks are passed, so an exposure or Bayer pattern the header does not give stays
    // absent.
    return read_frame_metadata(header->cards, FrameShape{spec.width, spec.height, channels}, std::nullopt,
                               std::nullopt);
}

std::expected<FrameMetadata, StackError> survey_xisf_light(const std::filesystem::path& path) {
    auto image = xisf::read_xisf_image_header(path);
    if (!image) return std::unexpected(StackError::xisf_read(path, std::move(image).error()));
    const std::size_t channels = image->channels == 3 ? 3 : 1;
    return read_frame_metadata(xisf::xisf_image_cards(*image),
                               FrameShape{image->width, image->height, channels}, std::nullopt,
                               std::nullopt);
}

}  // namespace

std::expected<std::vector<FrameMetadata>, StackError> survey_light_files(
    std::span<const std::filesystem::path> images) {
    std::vector<FrameMetadata> surveyed;
    surveyed.reserve(images.size());
    // Every kind other than Xisf goes to the FITS reader. The first failure leaves the function
    // and drops the metadata gathered so far.
    for (const std::filesystem::path& path : images)
        surveyed.push_back(VANTU_TRY(image_io::image_kind_from_path(path) == image_io::ImageKind::Xisf
                                         ? survey_xisf_light(path)
                                         : survey_fits_light(path)));
    return surveyed;
}

std::optional<FrameRejection> reference_mismatch(const FrameMetadata& light, const FrameMetadata& reference) {
    const calibration::FrameSignature& a = light.signature;
    const calibration::FrameSignature& b = reference.signature;
    std::string text;
    // Size is compared as a pair: if one header lacks its height, differing widths are not
    // reported. 400×300 against 300×400 counts as different.
    if (both_recorded(a.width, b.width) && both_recorded(a.height, b.height) &&
        (*a.width != *b.width || *a.height != *b.height))
        add(text, "size " + by(*a.width, *a.height) + ", the reference's " + by(*b.width, *b.height));
    if (both_recorded(a.binning_x, b.binning_x) && both_recorded(a.binning_y, b.binning_y) &&
        (*a.binning_x != *b.binning_x || *a.binning_y != *b.binning_y))
        add(text, "binning " + by(*a.binning_x, *a.binning_y) + ", the reference's " + by(*b.binning_x, *b.binning_y));
    // An Unknown role on either side matches any role, so a light without a recognised frame type
    // is not set aside for it.
    if (light.role != FrameRole::Unknown && reference.role != FrameRole::Unknown && light.role != reference.role)
        add(text, "frame type " + std::string(frame_role_text(light.role)) + ", the reference's " +
                      std::string(frame_role_text(reference.role)));
    // texts_agree decides whether the filters match, while the message quotes both names as
    // recorded.
    if (both_recorded(a.filter, b.filter) && !calibration::texts_agree(*a.filter, *b.filter))
        add(text, "filter " + base::quoted_text(*a.filter) + ", the reference's " + base::quoted_text(*b.filter));
    if (text.empty()) return std::nullopt;
    return FrameRejection::incompatible_image(std::move(text));
}

std::vector<std::optional<FrameRejection>> lights_set_aside(std::span<const FrameMetadata> lights,
                                                            std::size_t reference) {
    std::vector<std::optional<FrameRejection>> set_aside(lights.size());
    // The reference is skipped and its entry stays empty. With three lights and reference 1,
    // entries 0 and 2 are compared. The index is used unchecked, so it must lie within the lights.
    for (std::size_t i = 0; i < lights.size(); ++i)
        if (i != reference) set_aside[i] = reference_mismatch(lights[i], lights[reference]);
    return set_aside;
}

}  // namespace vantu::stacking
